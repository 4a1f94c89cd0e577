/*
 * Implements the ES 2 renderer. init opens an SDL window and GL context, and init_gl builds the
 * YUV program and resets drawing state. upload fills three one-channel textures from a planar
 * picture, and draw places one textured quad in a viewport equal to the draw rectangle. The
 * geometry methods keep scale, offset and pan bounds under g_render_lock, and each ends by
 * recomputing the rectangle through update_rect_locked; that rectangle is all draw reads for
 * placement. The scaling is done by the viewport size, while the shader's own transform stays at
 * identity after init_gl.
 */
#include "media/video_render_gl2.h"

#include <SDL/SDL.h>
#include <stdlib.h>
#include <string.h>

#include "platform/log.h"
#include "runtime/lock_auto_mutex.h"

VEXA_FILE_LOGGER("video_render_gl2")

lock_mutex g_render_lock;

namespace {

// The zedID SDL build's context-version attribute. Desktop SDL 1.2 does not
// know it and refuses it harmlessly; its GL context still runs the ES 2
// shaders below.
const int kSdlContextVersionAttribute = 17;

// Four corners of a triangle strip covering the viewport in clip space. kQuadTex gives each
// corner's texture point in the same order, so after the shader's y flip, texture row 0 lands at
// the top.
const GLfloat kQuad[8] = {-1.f, -1.f, 1.f, -1.f, -1.f, 1.f, 1.f, 1.f};
const GLfloat kQuadTex[8] = {0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 1.f};

// glGetString returns null without a current context, so an empty string is substituted before the
// text reaches the log format.
const char* gl_text(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "";
}

// glGetError reports one queued flag per call, so it is read until it returns zero to log and
// drain all of them.
void check_gl_error(const char* op) {
  for (GLenum error = glGetError(); error; error = glGetError())
    log_print(1, "after %s() glError (0x%x)", op, error);
}

}  // namespace

// Rotates each corner by -a degrees, scales it by s and moves it by (x, y). create_program binds
// the attributes to locations 0 to 7 in this order, and draw relies on that when it sets locations
// 2 to 7 as constants.
const char* const video_render_gl2::kVertexShader =
    "#version 100\n"
    "attribute vec2 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "attribute float w;\n"
    "attribute float h;\n"
    "attribute float x;\n"
    "attribute float y;\n"
    "attribute float a;\n"
    "attribute float s;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  float angle = -a / 180.0 * 3.14159;\n"
    "  mat2 rotation = mat2(cos(angle), -sin(angle), sin(angle), cos(angle));\n"
    "  vec2 position = (rotation * a_position) * s + vec2(x, y);\n"
    // Flipped so that texture row 0, the top of the picture, is at the top.
    "  gl_Position = vec4(position.x, -position.y, 0.0, 1.0);\n"
    "  v_texCoord = a_texCoord;\n"
    "}\n";

// Reads the Y, Cb and Cr values from the red channel of textures on units 0, 1 and 2. A point
// whose three samples are all zero is drawn opaque black instead of being converted.
const char* const video_render_gl2::kFragmentShader =
    "#version 100\n"
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D s_texture;\n"
    "uniform sampler2D s_texture1;\n"
    "uniform sampler2D s_texture2;\n"
    "void main() {\n"
    "  float luma = texture2D(s_texture, v_texCoord).r;\n"
    "  float u = texture2D(s_texture1, v_texCoord).r;\n"
    "  float v = texture2D(s_texture2, v_texCoord).r;\n"
    "  if (luma == 0.0 && u == 0.0 && v == 0.0) {\n"
    "    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "  } else {\n"
    "    float l = 1.164 * (luma - 0.0625);\n"
    "    float cb = u - 0.5;\n"
    "    float cr = v - 0.5;\n"
    "    gl_FragColor = vec4(l + 1.596 * cr,\n"
    "                        l - 0.813 * cr - 0.391 * cb,\n"
    "                        l + 2.018 * cb, 1.0);\n"
    "  }\n"
    "}\n";

// The window and video sizes default to 1024 x 1024 and 1024 x 768, so set_surface can place a
// picture before init_gl supplies the real sizes.
video_render_gl2::video_render_gl2()
    : m_surface(nullptr),
      m_program(0),
      m_sampler_y(-1),
      m_sampler_cb(-1),
      m_sampler_cr(-1),
      m_tex_y(0),
      m_tex_cb(0),
      m_tex_cr(0),
      m_trans_x(0),
      m_trans_y(0),
      m_angle(0),
      m_scale_factor(1),
      m_trans_x_delta(0),
      m_trans_y_delta(0),
      m_angle_delta(0),
      m_scale_factor_delta(0),
      m_surface_w(0),
      m_surface_h(0),
      m_window_w(1024),
      m_window_h(1024),
      m_video_w(1024),
      m_video_h(768),
      m_rect_x(0),
      m_rect_y(0),
      m_rect_w(0),
      m_rect_h(0),
      m_arrays_enabled(false),
      m_pan_min_x(0),
      m_pan_max_x(0),
      m_pan_min_y(0),
      m_pan_max_y(0),
      m_scale(1.0f),
      m_min_scale(1.0f),
      m_max_scale(2.0f),
      m_offset_x(0),
      m_offset_y(0),
      m_edge_y(0) {
  memcpy(m_vertices, kQuad, sizeof(m_vertices));
  memcpy(m_tex_coords, kQuadTex, sizeof(m_tex_coords));
  // Zeroes the rectangle, so draw returns early until set_surface has both sizes.
  reset();
}

video_render_gl2::~video_render_gl2() { release(); }

void video_render_gl2::reset() {
  // Taken although only the main thread writes the geometry: the display
  // thread may still be reading it for a draw.
  lock_auto_mutex guard(g_render_lock);
  // The fit scale from the last set_surface survives in m_min_scale, and pan or zoom recompute the
  // rectangle from these values.
  m_scale = m_min_scale;
  m_offset_x = m_offset_y = 0;
  m_edge_y = 0;
  m_pan_min_x = m_pan_max_x = m_pan_min_y = m_pan_max_y = 0;
  m_rect_x = m_rect_y = m_rect_w = m_rect_h = 0;
}

bool video_render_gl2::init(int video_width, int video_height) {
  log_print(2, "video_render_gl2::init+");
  // The entry point brings SDL's video up; SDL's GL calls crash without it.
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
    log_print(0, "SDL: could not set video mode - exiting\n");
    return false;
  }
  SDL_GL_SetAttribute(static_cast<SDL_GLattr>(kSdlContextVersionAttribute), 1);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Zero width, height and depth let SDL 1.2 use the current display mode, which is why the window
  // size is read back below.
  m_surface = SDL_SetVideoMode(0, 0, 0, SDL_OPENGL | SDL_RESIZABLE);
  if (!m_surface) {
    log_print(0, "SDL: could not set video mode - exiting\n");
    return false;
  }
  const SDL_VideoInfo* info = SDL_GetVideoInfo();
  log_print(3, "gl vender:%s", gl_text(GL_VENDOR));
  log_print(3, "gl renderer:%s", gl_text(GL_RENDERER));
  log_print(3, "gl version:%s", gl_text(GL_VERSION));
  log_print(3, "gl extensions:%s", gl_text(GL_EXTENSIONS));
  // The window size comes from the display's current mode when SDL reports one, otherwise from the
  // surface just created.
  int window_w = info ? info->current_w : m_surface->w;
  int window_h = info ? info->current_h : m_surface->h;
  init_gl(video_width, video_height, window_w, window_h);
  log_print(2, "video_render_gl2::init-");
  return true;
}

void video_render_gl2::init_gl(int video_width, int video_height, int window_width,
                               int window_height) {
  // A failed build leaves m_program at 0. upload and draw test for that before any GL work, so
  // nothing is drawn.
  m_program = create_program(kVertexShader, kFragmentShader);
  if (m_program) {
    m_sampler_y = glGetUniformLocation(m_program, "s_texture");
    m_sampler_cb = glGetUniformLocation(m_program, "s_texture1");
    m_sampler_cr = glGetUniformLocation(m_program, "s_texture2");
  }
  // The two vertex arrays are enabled again on the first draw with this program.
  m_arrays_enabled = false;
  // Zero names make the next upload create three textures in the current context.
  m_tex_y = m_tex_cb = m_tex_cr = 0;
  m_trans_x = m_trans_y = m_angle = 0;
  m_trans_x_delta = m_trans_y_delta = m_angle_delta = 0;
  m_scale_factor = 1;
  m_scale_factor_delta = 0;
  memcpy(m_vertices, kQuad, sizeof(m_vertices));
  memcpy(m_tex_coords, kQuadTex, sizeof(m_tex_coords));
  {
    lock_auto_mutex guard(g_render_lock);
    // Negative sizes become 0, and a zero video size makes set_surface leave the rectangle empty.
    m_window_w = window_width > 0 ? window_width : 0;
    m_window_h = window_height > 0 ? window_height : 0;
    m_video_w = video_width > 0 ? video_width : 0;
    m_video_h = video_height > 0 ? video_height : 0;
    // A surface set before the window existed was placed in the default
    // window: place it again in the real one.
    if (m_rect_w > 0 && m_rect_h > 0) update_rect_locked();
  }
  // Only red, green and blue are written; alpha is masked off for both drawing and clearing.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
  glClearColor(0, 0, 0, 0);
  // Covers the whole window. draw narrows the viewport to the picture each frame, and clear still
  // wipes the whole window because glClear ignores the viewport.
  glViewport(0, 0, window_width, window_height);
}

// Returns the compiled shader, or 0 after logging the info log and deleting the shader.
GLuint video_render_gl2::load_shader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  if (!shader) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  if (!length) return shader;  // linking then fails and says so
  char* text = static_cast<char*>(malloc(length));
  if (text) {
    glGetShaderInfoLog(shader, length, nullptr, text);
    log_print(0, "Could not compile shader %d:%s", type, text);
    free(text);
  }
  glDeleteShader(shader);
  return 0;
}

// On success the program is linked and current. Its two shaders stay attached, so release can find
// and delete them through glGetAttachedShaders.
GLuint video_render_gl2::create_program(const char* vertex_source,
                                        const char* fragment_source) {
  GLuint vertex = load_shader(GL_VERTEX_SHADER, vertex_source);
  if (!vertex) {
    log_print(0, "Could not load vertex shader");
    return 0;
  }
  GLuint fragment = load_shader(GL_FRAGMENT_SHADER, fragment_source);
  if (!fragment) {
    log_print(0, "Could not load pixel shader");
    glDeleteShader(vertex);
    return 0;
  }
  GLuint program = glCreateProgram();
  if (!program) {
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return 0;
  }
  // These bindings must precede glLinkProgram to take effect. Each name's index is the location
  // that draw passes to glVertexAttribPointer and glVertexAttrib1f.
  static const char* const kAttributes[] = {"a_position", "a_texCoord", "w", "h",
                                            "x",          "y",          "a", "s"};
  for (GLuint i = 0; i < sizeof(kAttributes) / sizeof(kAttributes[0]); ++i)
    glBindAttribLocation(program, i, kAttributes[i]);
  glAttachShader(program, vertex);
  check_gl_error("glAttachShader");
  glAttachShader(program, fragment);
  check_gl_error("glAttachShader");
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    char* text = length ? static_cast<char*>(malloc(length)) : nullptr;
    if (text) glGetProgramInfoLog(program, length, nullptr, text);
    log_print(0, "Could not link program:%s", text ? text : "");
    free(text);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return 0;
  }
  glUseProgram(program);
  return program;
}

// Selects the unit first so the new texture is bound there. That is the unit upload fills and the
// sampler uniforms in draw name.
void video_render_gl2::create_texture(GLuint* name, int unit) {
  glActiveTexture(GL_TEXTURE0 + unit);
  // Rows are unpacked byte-aligned because plane widths need not be multiples of four; for
  // example, a chroma width of 683 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glGenTextures(1, name);
  glBindTexture(GL_TEXTURE_2D, *name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The planes are rarely powers of two, and ES 2 samples such a texture as
  // black unless it is clamped.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void video_render_gl2::upload(unsigned char* buffer, GLint internal_format, GLenum format,
                              GLenum type, int width, int height) {
  // Without a program (no context, or a failed build) nothing can be drawn.
  if (!buffer || width <= 0 || height <= 0 || !m_program) return;
  // Chroma planes are half size in each direction, and odd sizes round down: 1366 x 768 gives 683
  // x 384.
  int cw = width / 2, ch = height / 2;
  unsigned char* cb = buffer + width * height;
  // For 640 x 480, Y takes 307200 bytes and Cb starts there. Cr starts (320 * 480) / 2 = 76800
  // bytes later, at 384000, so the buffer holds at least 1.5 * width * height bytes.
  unsigned char* cr = buffer + width * height + (cw * height) / 2;
  if (!m_tex_y) {
    // The first picture gets its colour like every other: it may be the
    // only one for minutes (a desktop that does not change), and the
    // buffer is the display's, not ours to change.
    create_texture(&m_tex_y, 0);
    create_texture(&m_tex_cb, 1);
    create_texture(&m_tex_cr, 2);
  }
  // Each glTexImage2D reallocates its texture at the given size, so a change of picture size needs
  // no extra step.
  glActiveTexture(GL_TEXTURE0);
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, type, buffer);
  glActiveTexture(GL_TEXTURE1);
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, cw, ch, 0, format, type, cb);
  glActiveTexture(GL_TEXTURE2);
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, cw, ch, 0, format, type, cr);
}

void video_render_gl2::draw() {
  // The rectangle is truncated to whole pixels. A zero width or height, as left by reset or by
  // set_surface without both sizes, skips the frame.
  int w = static_cast<int>(m_rect_w), h = static_cast<int>(m_rect_h);
  if (w == 0 || h == 0 || !m_program) return;
  // The viewport is the picture's place in the window, so the unit quad fills the scaled, panned
  // rectangle, and GL clips whatever lies beyond the window.
  glViewport(static_cast<int>(m_rect_x), static_cast<int>(m_rect_y), w, h);
  if (!m_arrays_enabled) {
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    m_arrays_enabled = true;
  }
  // Client-side arrays are read when glDrawArrays runs, so they are kept in members rather than
  // locals.
  memcpy(m_vertices, kQuad, sizeof(m_vertices));
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, m_vertices);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, m_tex_coords);
  // Locations 2 to 7 are w, h, x, y, a and s. With no array enabled for them, each takes this
  // constant for every vertex.
  glVertexAttrib1f(2, static_cast<float>(m_surface_w));
  glVertexAttrib1f(3, static_cast<float>(m_surface_h));
  glVertexAttrib1f(4, m_trans_x + m_trans_x_delta);
  glVertexAttrib1f(5, m_trans_y + m_trans_y_delta);
  glVertexAttrib1f(6, m_angle + m_angle_delta);
  // With init_gl's factor 1 and delta 0, s is 1 * (0 + 1) = 1.
  glVertexAttrib1f(7, m_scale_factor * (m_scale_factor_delta + 1));
  // Units 0, 1 and 2 match the units create_texture used for Y, Cb and Cr.
  glUniform1i(m_sampler_y, 0);
  glUniform1i(m_sampler_cb, 1);
  glUniform1i(m_sampler_cr, 2);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void video_render_gl2::clear() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

void video_render_gl2::swap() {
  // Waits until all GL work is done before the swap. Without a window from init, the frame only
  // completes.
  glFlush();
  glFinish();
  // Only a window set up by init has buffers to swap.
  if (m_surface) SDL_GL_SwapBuffers();
}

// dx and dy are the room left beside the scaled picture. With surface 1280 x 800 and video 1024 x
// 768 at scale 2, dx = 1280 - 2048 = -768, so x offsets run from -768 to 0. A picture narrower
// than the surface (dx > 0) runs from 0 to dx instead.
void video_render_gl2::update_pan_bounds_locked() {
  log_print(3, "m_edge_y:%d", static_cast<int>(m_edge_y));
  float dx = static_cast<float>(m_surface_w) - static_cast<float>(m_video_w) * m_scale;
  float dy = static_cast<float>(m_surface_h) - static_cast<float>(m_video_h) * m_scale;
  m_pan_min_x = dx < 0 ? dx : 0;
  m_pan_max_x = dx > 0 ? dx : 0;
  m_pan_min_y = dy < 0 ? dy : 0;
  // The upper y bound is at least m_edge_y, so the picture can rise by the edge height even when
  // it fits vertically.
  m_pan_max_y = dy > m_edge_y ? dy : m_edge_y;
}

// The bounds always satisfy min <= max. Each side comes from dx, dy or 0, and m_edge_y is never
// negative.
void video_render_gl2::clamp_locked(float* x, float* y) const {
  if (*x < m_pan_min_x) *x = m_pan_min_x;
  if (*x > m_pan_max_x) *x = m_pan_max_x;
  if (*y < m_pan_min_y) *y = m_pan_min_y;
  if (*y > m_pan_max_y) *y = m_pan_max_y;
}

// Offsets count up from the surface bottom. The surface's bottom lies window_h - surface_h above
// the window's bottom, so that gap is added to y.
void video_render_gl2::update_rect_locked() {
  m_rect_x = m_offset_x;
  m_rect_y = (static_cast<float>(m_window_h) - static_cast<float>(m_surface_h)) + m_offset_y;
  m_rect_w = static_cast<float>(m_video_w) * m_scale;
  m_rect_h = static_cast<float>(m_video_h) * m_scale;
}

// Fits the whole picture at the top-left and makes that fit the minimum zoom. With surface 1280 x
// 800 and video 1024 x 768, sx is 1.25 and sy is about 1.042. That gives scale 1.042, a rectangle
// of about 1066.7 x 800, and offset_y 0.
void video_render_gl2::set_surface(int width, int height) {
  lock_auto_mutex guard(g_render_lock);
  log_print(3, "render set surface:w=%d,h=%d", width, height);
  m_surface_w = width > 0 ? width : 0;
  m_surface_h = height > 0 ? height : 0;
  if (!m_surface_w || !m_surface_h || !m_video_w || !m_video_h) {
    // No fit scale without both sizes: draw nothing until they are known.
    m_rect_x = m_rect_y = m_rect_w = m_rect_h = 0;
    return;
  }
  float sx = static_cast<float>(m_surface_w) / m_video_w;
  float sy = static_cast<float>(m_surface_h) / m_video_h;
  m_min_scale = sx < sy ? sx : sy;
  m_scale = m_min_scale;
  m_offset_x = 0;
  // offset_y is the picture's bottom in y-up terms, so this puts its top edge at the surface top;
  // a shorter picture leaves its gap below.
  m_offset_y = static_cast<float>(m_surface_h) - m_video_h * m_scale;
  update_pan_bounds_locked();
  update_rect_locked();
  log_print(3, "dst x:%f,dst y:%f, rect:(%f,%f,%f,%f)", m_offset_x, m_offset_y, m_rect_x,
            m_rect_y, m_rect_w, m_rect_h);
}

// Stores the desktop size only; scale and rectangle change on the next set_surface.
void video_render_gl2::set_video(int width, int height) {
  lock_auto_mutex guard(g_render_lock);
  log_print(3, "render set video:w=%d,h=%d", width, height);
  m_video_w = width > 0 ? width : 0;
  m_video_h = height > 0 ? height : 0;
}

void video_render_gl2::pan(float dx, float dy) {
  lock_auto_mutex guard(g_render_lock);
  // Drags are scaled by a third of the zoom, so at scale 3 a finger move of one pixel moves the
  // picture one pixel.
  float k = m_scale / 3;
  float x = m_offset_x + dx * k;
  // Screen dy grows downwards while offset_y grows upwards, hence the subtraction.
  float y = m_offset_y - dy * k;
  clamp_locked(&x, &y);
  m_offset_x = x;
  m_offset_y = y;
  update_rect_locked();
}

// Zooms about the screen point (x, y), keeping the desktop point under it fixed. At scale 1 with
// offset_x 0, x = 100 and factor 2 give s = 2 and nx = 100 - 100 * 2 = -100. That offset then
// stays only if the bounds at scale 2 allow it.
void video_render_gl2::zoom(float x, float y, float factor) {
  lock_auto_mutex guard(g_render_lock);
  // Returns until both sizes are known, and keeps the divisions by m_scale below from using a
  // non-positive value.
  if (m_scale <= 0 || !m_video_w || !m_video_h || !m_surface_w || !m_surface_h) return;
  float s = m_scale * factor;
  if (s < m_min_scale) s = m_min_scale;
  if (s > m_max_scale) s = m_max_scale;
  // Touch y is turned into y-up before it is compared with offset_y.
  float screen_y = static_cast<float>(m_surface_h) - y;
  float nx = x - ((x - m_offset_x) / m_scale) * s;
  float ny = screen_y - ((screen_y - m_offset_y) / m_scale) * s;
  m_scale = s;
  // Bounds depend on the scale, so they are rebuilt before the new offsets are clamped.
  update_pan_bounds_locked();
  clamp_locked(&nx, &ny);
  m_offset_x = nx;
  m_offset_y = ny;
  update_rect_locked();
}

// Records how far the keyboard reaches up from the bottom. With shift set, it also raises the
// picture so the point at screen_y sits 20 scaled pixels above that edge. With surface height 800,
// screen_y 700, edge 300 and scale 1, d = 100 - 320 = -220, so offset_y rises by 220, within the
// new bound of at least 300.
void video_render_gl2::set_edge_y(bool shift, float edge_y, float screen_y) {
  // A negative edge is ignored, which keeps m_edge_y non-negative for the pan bounds.
  if (edge_y < 0) return;
  lock_auto_mutex guard(g_render_lock);
  m_edge_y = edge_y;
  update_pan_bounds_locked();
  float x = m_offset_x, y = m_offset_y;
  if (shift && screen_y >= 0) {
    float d = (static_cast<float>(m_surface_h) - screen_y) - (20 * m_scale + edge_y);
    if (d < 0) y -= d;
    log_print(3, "current screenY:%d,temp_range:%d,expect dst_y:%d", static_cast<int>(screen_y),
              static_cast<int>(d), static_cast<int>(y));
  }
  clamp_locked(&x, &y);
  m_offset_x = x;
  m_offset_y = y;
  update_rect_locked();
  log_print(3, "current dst_y:%d", static_cast<int>(m_offset_y));
}

// Inverse of video_to_screen. With the picture top-aligned, offset_y = surface_h - video_h *
// scale, so screen y 0 gives vy 0. The outputs are untouched for a null pointer or a non-positive
// scale.
void video_render_gl2::screen_to_video(float x, float y, float* vx, float* vy) const {
  if (!vx || !vy || m_scale <= 0) return;
  *vx = (x - m_offset_x) / m_scale;
  *vy = (y - static_cast<float>(m_surface_h) + m_offset_y) / m_scale +
        static_cast<float>(m_video_h);
}

// With scale 2, offset_x -100 and vx 50, x = 2 * 50 - 100 = 0.
void video_render_gl2::video_to_screen(float vx, float vy, float* x, float* y) const {
  if (!x || !y) return;
  *x = m_scale * vx + m_offset_x;
  *y = (vy - static_cast<float>(m_video_h)) * m_scale + static_cast<float>(m_surface_h) -
       m_offset_y;
}

// Copies every field under the lock, so a snapshot never mixes values from either side of one
// geometry change.
video_render_gl2::geometry video_render_gl2::get_geometry() {
  lock_auto_mutex guard(g_render_lock);
  geometry g;
  g.scale = m_scale;
  g.min_scale = m_min_scale;
  g.max_scale = m_max_scale;
  g.offset_x = m_offset_x;
  g.offset_y = m_offset_y;
  g.rect_x = m_rect_x;
  g.rect_y = m_rect_y;
  g.rect_w = m_rect_w;
  g.rect_h = m_rect_h;
  g.pan_min_x = m_pan_min_x;
  g.pan_max_x = m_pan_max_x;
  g.pan_min_y = m_pan_min_y;
  g.pan_max_y = m_pan_max_y;
  g.edge_y = m_edge_y;
  g.surface_w = m_surface_w;
  g.surface_h = m_surface_h;
  g.window_w = m_window_w;
  g.window_h = m_window_h;
  g.video_w = m_video_w;
  g.video_h = m_video_h;
  return g;
}

// The shader names are not kept, so the shaders are found through the program and deleted before
// it. At most eight are fetched, and create_program attaches two.
void video_render_gl2::release() {
  log_print(2, "video_render_gl2::release+");
  if (m_program) {
    GLint count = 0;
    glGetProgramiv(m_program, GL_ATTACHED_SHADERS, &count);
    if (count > 0) {
      GLuint shaders[8];
      GLsizei got = 0;
      glGetAttachedShaders(m_program, 8, &got, shaders);
      for (GLsizei i = 0; i < got; ++i) glDeleteShader(shaders[i]);
    }
    glDeleteProgram(m_program);
    glUseProgram(0);
    m_program = 0;
  }
  // Zeroed names let a later upload create the textures again.
  GLuint* textures[] = {&m_tex_y, &m_tex_cb, &m_tex_cr};
  for (GLuint* texture : textures) {
    if (*texture) {
      glDeleteTextures(1, texture);
      *texture = 0;
    }
  }
  log_print(2, "video_render_gl2::release-");
}
