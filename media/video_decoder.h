// The video decoder threads: one per video stream (band) of a session. Each
// pulls one framed packet at a time from the session manager, lets decoder 0
// acknowledge it, decodes it and hands every picture, with its band, to the
// handler (the display). A read or decode failure ends the stream and is
// reported through on_abort.
//
// The controller creates, configures, starts, closes and deletes the
// decoders once per session: set_thread_index, set_benchmark (decoder 0),
// set_manager, init, thread::start; then set_handler and set_filter; at
// the end, after the session manager has been closed, close and delete.
#ifndef MEDIA_VIDEO_DECODER_H_
#define MEDIA_VIDEO_DECODER_H_

#include <stdint.h>

#include <atomic>

#include "media/media_source.h"
#include "runtime/thread.h"

struct AVFrame;
class benchmark_figures;
class video_filter;

// Receives the decoders' pictures. Called on the decoder's thread; may block
// (the display paces the decoders), and the decoder reads nothing meanwhile.
class video_decoder_handler {
 public:
  // One decoded picture of stream band: planar YUV 4:2:0. Only the first
  // three planes, their line sizes and the picture's width and height are
  // read; the picture belongs to the decoder and is valid during the call.
  virtual bool on_frame(AVFrame* picture, int band) = 0;
  // Stream band ended on a failure.
  virtual void on_abort(int band) = 0;

 protected:
  ~video_decoder_handler() {}
};

// One packet's worth of input: the buffer, the bytes of the last packet read
// and the bytes the buffer holds.
struct input_frame {
  uint8_t* buffer;
  int32_t size;
  int32_t capacity;
};

class video_decoder : public thread, protected video_decoder_handler {
 public:
  video_decoder();
  ~video_decoder() override;

  void set_thread_index(int index) { m_thread_index = index; }
  // May come after the thread started: the thread waits for it.
  void set_manager(media_source* manager) { m_manager.store(manager); }
  void set_benchmark(benchmark_figures* benchmark) { m_benchmark = benchmark; }
  // Pictures finished before a handler is set are dropped.
  void set_handler(video_decoder_handler* handler) { m_handler.store(handler); }
  void set_filter(video_filter* filter) { m_filter = filter; }
  int thread_index() const { return m_thread_index; }

  // Sizes the filter, stores the size, then on_init (codec and buffers).
  bool init(int width, int height);
  // Halts and joins the thread; releases the buffers when this call did the
  // halting, so a second close does nothing.
  void close();
  void release();
  // One packet from the manager into frame: its size, or 0 / negative when
  // the stream is lost.
  int read_frame(input_frame* frame);

 protected:
  void run() override;
  // Also lets go of the handler's wait for this band: a display that never
  // starts drawing must not keep the decoder's thread from being joined.
  void on_halt(bool wait) override;

  virtual bool decode(input_frame* frame) = 0;
  virtual input_frame* get_input_frame() = 0;
  virtual void release_input_frame(input_frame* frame) = 0;
  // Forward to the handler with this decoder's own band.
  bool on_frame(AVFrame* picture, int band) override;
  void on_abort(int band) override;
  virtual bool on_init(int width, int height) { return true; }
  virtual void on_release() {}

  std::atomic<video_decoder_handler*> m_handler;
  video_filter* m_filter;
  std::atomic<media_source*> m_manager;
  benchmark_figures* m_benchmark;
  int m_thread_index;
  int m_width, m_height;
  // The body runs and has not reported its end: a halt then lets go of the
  // handler's wait for this band.
  std::atomic<bool> m_body_running;

 private:
  void update_statistics();
};

#endif  // MEDIA_VIDEO_DECODER_H_
