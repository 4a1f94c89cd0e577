/*
 * Base of a singly linked chain of picture filters. Each filter holds a borrowed pointer to the
 * next one. set_size, run_chain and release act on this filter first and then recurse down the
 * chain. Subclasses supply process and may override the on_size and on_release hooks.
 */
#include "media/video_filter.h"

video_filter::video_filter(video_filter* next)
    : m_surface_width(0),
      m_surface_height(0),
      m_src_width(0),
      m_src_height(0),
      m_dst_width(0),
      m_dst_height(0),
      m_rect_x(0),
      m_rect_y(0),
      m_rect_width(0),
      m_rect_height(0),
      m_next(next) {}

video_filter::~video_filter() {}

void video_filter::set_size(int src_width, int src_height, int dst_width, int dst_height) {
  m_src_width = src_width;
  m_src_height = src_height;
  m_dst_width = dst_width;
  m_dst_height = dst_height;
  on_size();
  if (m_next) m_next->set_size(src_width, src_height, dst_width, dst_height);
}

video_filter_picture* video_filter::run_chain(video_filter_picture* in,
                                              video_filter_picture* out) {
  video_filter_picture* result = process(in, out);
  // A null result stops the chain. Otherwise the next filter receives the same input and writes
  // into this filter's output picture.
  if (result && m_next) result = m_next->run_chain(in, result);
  return result;
}

void video_filter::release() {
  on_release();
  if (m_next) m_next->release();
}

void video_filter::set_rect(int x, int y, int width, int height) {
  m_rect_x = x;
  m_rect_y = y;
  if (width > 0) m_rect_width = width;
  if (height > 0) m_rect_height = height;
}

void video_filter::set_surface(int width, int height) {
  m_surface_width = width;
  m_surface_height = height;
}

void video_filter::get_size(int* width, int* height) const {
  if (width) *width = m_src_width;
  if (height) *height = m_src_height;
}
