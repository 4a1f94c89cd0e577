/*
 * Stores surface and video sizes for a renderer subclass and forwards size changes, moves and
 * scales to its virtual hooks. set_video stores the size before calling on_video_size, so the hook
 * can read it back through get_video.
 */
#include "media/video_render.h"

video_render::video_render()
    : m_surface_width(0), m_surface_height(0), m_video_width(0), m_video_height(0), m_flags(0) {}

video_render::~video_render() {}

void video_render::set_surface(int width, int height) {
  m_surface_width = width;
  m_surface_height = height;
}

void video_render::set_video(int width, int height) {
  m_video_width = width;
  m_video_height = height;
  on_video_size(width, height);
}

void video_render::get_video(int* width, int* height) const {
  if (width) *width = m_video_width;
  if (height) *height = m_video_height;
}

void video_render::move(int dx, int dy) { on_move(dx, dy); }

void video_render::scale(float factor) { on_scale(factor); }
