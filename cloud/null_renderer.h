// A video renderer that draws nothing: the call client gives a video call
// a local and a remote one, which only log the size they are told.
#ifndef CLOUD_NULL_RENDERER_H_
#define CLOUD_NULL_RENDERER_H_

#include <string>

#include "session/video_renderer.h"

class NullRenderer : public cricket::VideoRenderer {
 public:
  // name: "local" or "remote".
  explicit NullRenderer(const char* name) : name_(name) {}

  bool SetSize(int width, int height) override;
  bool RenderFrame(const cricket::VideoFrame* frame) override { return true; }

  const std::string& name() const { return name_; }

 private:
  const std::string name_;
};

#endif  // CLOUD_NULL_RENDERER_H_
