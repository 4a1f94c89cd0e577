/*
 * Default engine: a composite over null engines, handing out no channels.
 */
#include "session/media_engine.h"

namespace cricket {

MediaEngine* MediaEngine::Create() {
  return new CompositeMediaEngine<NullVoiceEngine, NullVideoEngine,
                                  NullControlEngine>();
}

}  // namespace cricket
