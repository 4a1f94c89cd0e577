// Where a video channel draws its decoded frames: told the frame size
// first, then handed each frame. No call of this system carries RTP video,
// so only the cloud module's null renderers implement it.
#ifndef SESSION_VIDEO_RENDERER_H_
#define SESSION_VIDEO_RENDERER_H_

namespace cricket {

class VideoFrame;

class VideoRenderer {
 public:
  virtual ~VideoRenderer() {}
  virtual bool SetSize(int width, int height) = 0;
  virtual bool RenderFrame(const VideoFrame* frame) = 0;
};

}  // namespace cricket

#endif  // SESSION_VIDEO_RENDERER_H_
