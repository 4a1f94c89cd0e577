// Converts a decoded YUV 4:2:0 picture into RGB 5:6:5 (little-endian) of the
// destination size with libswscale.
#ifndef MEDIA_VIDEO_FILTER_SWSCALE_H_
#define MEDIA_VIDEO_FILTER_SWSCALE_H_

#include "media/video_filter.h"

struct SwsContext;

class video_filter_swscale : public video_filter {
 public:
  explicit video_filter_swscale(video_filter* next);
  ~video_filter_swscale() override;

 protected:
  // Null without an output picture or when the sizes give no scaler.
  video_filter_picture* process(video_filter_picture* in, video_filter_picture* out) override;
  void on_release() override;

 private:
  SwsContext* m_scaler;
};

#endif  // MEDIA_VIDEO_FILTER_SWSCALE_H_
