// The abstract base of a renderer that draws decoded pictures. Nothing in the
// viewer derives from it (the OpenGL ES 2 renderer stands alone); it keeps
// the surface and video sizes and gives a subclass its hooks.
#ifndef MEDIA_VIDEO_RENDER_H_
#define MEDIA_VIDEO_RENDER_H_

class video_render {
 public:
  video_render();
  virtual ~video_render();
  video_render(const video_render&) = delete;
  video_render& operator=(const video_render&) = delete;

  // Prepares drawing; false when it cannot draw.
  virtual bool open() = 0;
  // Draws one picture of the video size.
  virtual void render(const unsigned char* picture) = 0;
  virtual void close() = 0;

  virtual void on_start() {}
  virtual void on_stop() {}
  virtual void on_pause() {}
  virtual void on_resume() {}
  virtual void on_move(int dx, int dy) {}
  virtual void on_scale(float factor) {}
  // Called by set_video with the new size.
  virtual void on_video_size(int width, int height) {}

  void set_surface(int width, int height);
  void set_video(int width, int height);
  void get_video(int* width, int* height) const;
  // Forward to on_move and on_scale.
  void move(int dx, int dy);
  void scale(float factor);

 protected:
  int m_surface_width, m_surface_height;
  int m_video_width, m_video_height;
  int m_flags;
};

#endif  // MEDIA_VIDEO_RENDER_H_
