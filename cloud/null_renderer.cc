/*
 * Logs each size change with the renderer's name and reports success.
 */
#include "cloud/null_renderer.h"

#include "talk/base/logging.h"

bool NullRenderer::SetSize(int width, int height) {
  LOG(LS_INFO) << "Video size for " << name_ << ": " << width << "x" << height;
  return true;
}
