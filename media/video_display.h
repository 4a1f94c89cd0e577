// The display thread: turns the pictures of the session's decoder threads
// into screen frames. The desktop arrives as one or two horizontal bands,
// one per decoder; each cycle the display lets every decoder copy at most
// one picture into its place in one whole-frame buffer, waits until every
// band has delivered (a band with nothing new is waited for only a short
// while, see draw_cycle), then uploads the frame, draws it through its
// renderer and swaps; the decoders copy their next pictures while it draws
// and swaps. It tells the UI "start_stream" when it starts drawing
// a session (held back while the server-upgrade notice is pending).
//
// The controller creates it at the first session and keeps it, with its
// thread and renderer, for the life of the process: construct, get_render,
// set_video, thread::start; per session session_open, set_surface,
// session_close (after the decoders are closed); at the end close, delete.
//
// Threads: the display thread (run, every GL call); the decoder threads
// (on_frame, on_abort); the main thread (session_open, session_close,
// set_surface, set_video, close).
#ifndef MEDIA_VIDEO_DISPLAY_H_
#define MEDIA_VIDEO_DISPLAY_H_

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "media/video_decoder.h"
#include "runtime/lock_mutex.h"
#include "runtime/thread.h"

class video_render_gl2;

class video_display : public thread, public video_decoder_handler {
 public:
  static const int kMaxBands = 4;

  // One band of the desktop picture, in video pixels, y downwards.
  struct band_rect {
    float x, y, width, height;
  };

  // What one drawn frame showed, for measurements: per band, how many
  // pictures of the session had been copied when the display took the
  // frame (the last of them is the one drawn); when it took the frame and
  // when the swap returned.
  struct drawn_frame {
    long index;
    int bands;
    uint64_t pictures[kMaxBands];
    std::chrono::steady_clock::time_point taken, swapped;
  };
  // Told on the display thread after every swap of a drawn frame; must not
  // block.
  class draw_observer {
   public:
    virtual void on_drawn(const drawn_frame& frame) = 0;

   protected:
    ~draw_observer() {}
  };

  explicit video_display(int band_count);
  // The owner has called close; halts and joins anyway, then frees.
  ~video_display() override;

  video_render_gl2* get_render() { return m_render; }
  // Stores the desktop size and the band count (1 to 4) and rebuilds the
  // band table.
  void set_video(int width, int height, int band_count);
  // For information only: the view geometry lives in the renderer.
  void set_surface(int width, int height);
  void session_open();
  // Stops drawing the session and releases every wait of the display and
  // the decoders.
  void session_close();
  void close();
  // Sends "start_stream" when no upgrade notice is pending and the display
  // has started drawing the session; at most once per session.
  void notify_start_stream();
  virtual bool init();

  band_rect band(int index);
  // A copy of the whole-frame buffer (Y, Cb, Cr) and its size; empty when
  // the session has none.
  void copy_frame(std::vector<uint8_t>* out, int* width, int* height);
  bool is_session_open() const { return m_open.load(); }
  // Drawing of the current session has started (start_stream was due).
  bool drawing_started() const { return m_first_frame.load(); }
  // Frames drawn since construction.
  long frames_drawn() const { return m_frames_drawn.load(); }
  // Null for none. The observer must outlive its use: set it before the
  // session opens and clear it after the session is closed.
  void set_draw_observer(draw_observer* observer) { m_observer.store(observer); }

  // Decoder threads. on_frame waits until the display grants this band its
  // copy for the cycle (or the session closes, or the display halts).
  bool on_frame(AVFrame* picture, int band) override;
  // A decoder's stream ended, or its decoder is being closed: closes the
  // display's session and stops waiting for that band.
  void on_abort(int band) override;

 protected:
  void run() override;
  void on_halt(bool wait) override;

 private:
  void init_bounds_locked();
  void copy_band(const AVFrame* picture, int band);
  void free_buffers();
  // Bands of the first n that have a picture not yet taken for drawing.
  int fresh_bands_locked(int n) const;
  // A band of the first n is copying a picture.
  bool copying_locked(int n) const;
  // Grants a copy to every band of the first n without an undrawn picture
  // (fresh or being copied).
  void grant_locked(int n);
  void draw_cycle();
  // Sleeps up to the idle period; returns early on a halt or a new session.
  void idle(bool drawing_before);

  // Barrier between the display and the decoders, guarded by m_lock. A
  // grant lets a band's decoder copy one picture; the copy marks the band
  // fresh until the display takes the frame for drawing. Grants are held
  // back only while the display takes and uploads a frame, and a grant not
  // used in its cycle comes back with the others right after the upload, so
  // a picture that comes late is copied then (under m_buffer_lock, never
  // into an upload) and drawn by the next cycle. Bands are never paired up
  // by count: the bands of a server need not send as many pictures each,
  // nor finish them in step. A close moves the epoch on, which ends every
  // wait of the session at once, and a new session starts from nothing.
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::atomic<bool> m_open;
  std::atomic<int> m_band_count;
  bool m_grant[kMaxBands];
  bool m_fresh[kMaxBands];
  // The band's decoder has taken its grant and not finished the copy.
  bool m_copying[kMaxBands];
  // The band's decoder has ended (or is being closed): its pictures are
  // dropped without waiting until the next session or video set-up.
  bool m_band_closed[kMaxBands];
  // Pictures copied per band in this session.
  uint64_t m_copied[kMaxBands];
  uint64_t m_epoch;
  band_rect m_bands[kMaxBands];

  std::atomic<int> m_video_width, m_video_height;
  std::atomic<int> m_surface_width, m_surface_height;
  video_render_gl2* m_render;

  // The whole-frame buffer; copies, uploads and its freeing are kept apart
  // by m_buffer_lock.
  lock_mutex m_buffer_lock;
  uint8_t* m_frame;
  int m_frame_width, m_frame_height;

  std::atomic<bool> m_first_frame;
  std::atomic<bool> m_stream_started;
  std::atomic<long> m_frames_drawn;
  std::atomic<draw_observer*> m_observer;
};

#endif  // MEDIA_VIDEO_DISPLAY_H_
