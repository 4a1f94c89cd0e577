// A chain of picture filters that a decoder can run its pictures through.
// The running viewer never creates one: every decoder's chain is empty.
#ifndef MEDIA_VIDEO_FILTER_H_
#define MEDIA_VIDEO_FILTER_H_

#include <stdint.h>

// Four plane pointers followed by their four line sizes.
struct video_filter_picture {
  uint8_t* data[4];
  int linesize[4];
};

class video_filter {
 public:
  // next (borrowed, may be null) runs after this filter.
  explicit video_filter(video_filter* next);
  virtual ~video_filter();
  video_filter(const video_filter&) = delete;
  video_filter& operator=(const video_filter&) = delete;

  // Stores the sizes, lets the filter react, then sizes the rest of the chain.
  void set_size(int src_width, int src_height, int dst_width, int dst_height);
  // This filter's output, passed on down the chain while there is one; null
  // when a filter produced nothing.
  video_filter_picture* run_chain(video_filter_picture* in, video_filter_picture* out);
  // Releases this filter, then the rest of the chain.
  void release();
  // Width and height are taken only when positive.
  void set_rect(int x, int y, int width, int height);
  void set_surface(int width, int height);
  // The source size.
  void get_size(int* width, int* height) const;

 protected:
  virtual void on_size() {}
  virtual video_filter_picture* process(video_filter_picture* in, video_filter_picture* out) = 0;
  virtual void on_release() {}

  int m_surface_width, m_surface_height;
  int m_src_width, m_src_height, m_dst_width, m_dst_height;
  int m_rect_x, m_rect_y, m_rect_width, m_rect_height;
  video_filter* m_next;
};

#endif  // MEDIA_VIDEO_FILTER_H_
