// Draws the desktop picture with OpenGL ES 2.0 and owns the local view
// geometry: the scale, where the picture lies on the surface, how far the
// user may pan it, how the on-screen keyboard pushes it up, and the mapping
// between screen and desktop points.
//
// Threads: the display thread creates the window and the context (init) and
// runs every GL call (upload, draw, clear, swap); the main thread changes the
// geometry (set_surface, set_video, pan, zoom, set_edge_y) and maps points.
// The geometry operations take g_render_lock themselves; the display holds
// it around the clear, upload and draw of one frame. reset and the point
// conversions take no lock.
//
// Coordinates: "screen" points are surface pixels, y downwards from the top
// (as touches arrive); "video" points are desktop pixels, y downwards from
// the top of the picture. Offsets and the draw rectangle are in GL's
// convention, y upwards from the bottom.
#ifndef MEDIA_VIDEO_RENDER_GL2_H_
#define MEDIA_VIDEO_RENDER_GL2_H_

#include <GLES2/gl2.h>

#include "runtime/lock_mutex.h"

struct SDL_Surface;

// Guards the renderer's geometry between the main thread and the display
// thread. Lives for the whole process.
extern lock_mutex g_render_lock;

class video_render_gl2 {
 public:
  // A copy of the geometry, for the controller's log lines and for tests.
  struct geometry {
    float scale, min_scale, max_scale;
    float offset_x, offset_y;
    float rect_x, rect_y, rect_w, rect_h;
    float pan_min_x, pan_max_x, pan_min_y, pan_max_y;
    float edge_y;
    unsigned surface_w, surface_h, window_w, window_h, video_w, video_h;
  };

  video_render_gl2();
  ~video_render_gl2();
  video_render_gl2(const video_render_gl2&) = delete;
  video_render_gl2& operator=(const video_render_gl2&) = delete;

  // Display thread: opens the SDL window with a GL context, then init_gl.
  // False when no video mode could be set (nothing is drawn then).
  bool init(int video_width, int video_height);
  // Display thread, with a current GL context: builds the program and the
  // drawing state for a window of the given size. init calls it after the
  // video mode; tests call it with a context of their own.
  void init_gl(int video_width, int video_height, int window_width, int window_height);

  // Uploads one planar 4:2:0 picture: Y (w x h), Cb and Cr (w/2 x h/2).
  // The first upload creates the three textures. The buffer is only read.
  void upload(unsigned char* buffer, GLint internal_format, GLenum format, GLenum type,
              int width, int height);
  void draw();
  void clear();
  void swap();

  // Any thread; each takes g_render_lock.
  void set_surface(int width, int height);
  void set_video(int width, int height);
  void pan(float dx, float dy);
  void zoom(float x, float y, float factor);
  void set_edge_y(bool shift, float edge_y, float screen_y);

  // Without the lock.
  void reset();
  void screen_to_video(float x, float y, float* vx, float* vy) const;
  void video_to_screen(float vx, float vy, float* x, float* y) const;

  geometry get_geometry();
  GLuint program() const { return m_program; }

  // Builds the YUV program; 0 on any failure (logged).
  static GLuint create_program(const char* vertex_source, const char* fragment_source);
  static GLuint load_shader(GLenum type, const char* source);
  static const char* const kVertexShader;
  static const char* const kFragmentShader;

 private:
  void release();
  void create_texture(GLuint* name, int unit);
  void update_pan_bounds_locked();
  void clamp_locked(float* x, float* y) const;
  void update_rect_locked();

  SDL_Surface* m_surface;
  GLuint m_program;
  GLint m_sampler_y, m_sampler_cb, m_sampler_cr;
  GLuint m_tex_y, m_tex_cb, m_tex_cr;
  GLfloat m_vertices[8];
  GLfloat m_tex_coords[8];
  // Shader attributes x, y, a and s are base + delta (s: base * (delta + 1)).
  float m_trans_x, m_trans_y, m_angle, m_scale_factor;
  float m_trans_x_delta, m_trans_y_delta, m_angle_delta, m_scale_factor_delta;
  unsigned m_surface_w, m_surface_h;
  unsigned m_window_w, m_window_h;
  unsigned m_video_w, m_video_h;
  float m_rect_x, m_rect_y, m_rect_w, m_rect_h;
  bool m_arrays_enabled;
  float m_pan_min_x, m_pan_max_x, m_pan_min_y, m_pan_max_y;
  float m_scale, m_min_scale, m_max_scale;
  float m_offset_x, m_offset_y;
  float m_edge_y;
};

#endif  // MEDIA_VIDEO_RENDER_GL2_H_
