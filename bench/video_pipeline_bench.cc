// video_pipeline_bench: how fast the video pipeline is on the 1024 x 768
// fixture, next to the ffmpeg tool's own single-thread decode of the same
// stream measured in the same run.
//
//   decode, 1 band on 1 thread     ms per frame and frames per second
//   decode, 2 bands on 2 threads   ms per (whole) frame and frames per second
//   pipeline (decode + display)    whole pictures per second through the
//                                  display, the time from a packet's
//                                  arrival to the end of the swap that shows
//                                  its picture, and per frame how long the
//                                  display waited for pictures after a swap
//                                  and how long it took from taking the
//                                  frame to its swap (needs an X display,
//                                  e.g. Xvfb; skipped without DISPLAY)
//   render only                    clear, upload, draw and swap of one frame
//                                  with no decoding: the most the pipeline
//                                  can reach on this machine's GL (measured
//                                  before, between and after the pipeline
//                                  lines; each line is set against its two
//                                  neighbours)
//   render + decoding alongside    the same with one picture decoded per
//                                  frame on another thread, as in the
//                                  pipeline but with no hand-off: what the
//                                  GL work reaches while decoding competes
//                                  with it for the processor
//   paced (with --rate R)          packets of every band arrive R times a
//                                  second, as a server sends them: per
//                                  picture the packet-to-drawn delay
//                                  (median, p90, p99) beside the decode and
//                                  draw time of the same pictures, pictures
//                                  skipped, the process's CPU time per
//                                  picture and its peak RSS during the run
//
// Usage: video_pipeline_bench [--passes N] [--fixtures DIR] [--rate R]
// The targets it checks and prints: pipeline rate >= 0.9 x the ffmpeg
// tool's decode rate on one band (reported as not measured without a
// display), and two bands faster than one; with --rate, the paced targets
// (median delay <= decode + draw + 1 ms, p99 <= 2 x median, no picture
// skipped).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/video_decoder_h264.h"
#include "media/video_display.h"
#include "media/video_render_gl2.h"
#include "platform/pdl.h"
#include "tests/media/video_test_util.h"

namespace {

using clock_type = std::chrono::steady_clock;
using packets = std::vector<std::vector<uint8_t>>;

double now_s() {
  return std::chrono::duration<double>(clock_type::now().time_since_epoch()).count();
}

double ms_between(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// When each packet of one band arrived (its due time when paced), when the
// decoder had read it and when its picture left the decoder.
struct band_stamps {
  explicit band_stamps(size_t n) : arrived(n), read(n), decoded(n) {}
  std::vector<clock_type::time_point> arrived, read, decoded;
};

// Serves each band's packets `passes` times over: as fast as they are asked
// for, or paced at `rate` packets a second on every band from `start`. After
// the last packet a read waits, as for a server whose desktop stopped
// changing, until stop(); then it reports the stream lost.
class looping_source : public video_test::packet_manager {
 public:
  looping_source(std::vector<packets> bands, int passes, double rate = 0)
      : video_test::packet_manager({}), m_bands(std::move(bands)), m_passes(passes),
        m_rate(rate), m_next(m_bands.size()) {
    for (auto& n : m_next) n = 0;
    for (size_t b = 0; b < m_bands.size(); ++b) stamps.emplace_back(total(static_cast<int>(b)));
  }

  int read_video_data(int band, void* buffer, int capacity) override {
    size_t i = m_next[band]++;
    const packets& s = m_bands[band];
    if (i >= total(band)) {
      std::unique_lock<std::mutex> guard(m_lock);
      m_cond.wait(guard, [&] { return m_stopped; });
      return 0;
    }
    const std::vector<uint8_t>& p = s[i % s.size()];
    if (static_cast<int>(p.size()) > capacity) return 0;
    band_stamps& t = stamps[band];
    if (m_rate > 0) {
      t.arrived[i] = start + std::chrono::duration_cast<clock_type::duration>(
                                 std::chrono::duration<double>(i / m_rate));
      std::this_thread::sleep_until(t.arrived[i]);
    }
    memcpy(buffer, p.data(), p.size());
    t.read[i] = clock_type::now();
    if (m_rate <= 0) t.arrived[i] = t.read[i];
    return static_cast<int>(p.size());
  }

  void stop() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true;
    m_cond.notify_all();
  }

  size_t total(int band) const { return m_bands[band].size() * m_passes; }

  clock_type::time_point start;  // of a paced run: packet 0 is due then
  std::vector<band_stamps> stamps;

 private:
  std::vector<packets> m_bands;
  int m_passes;
  double m_rate;
  std::vector<std::atomic<size_t>> m_next;
  std::mutex m_lock;
  std::condition_variable m_cond;
  bool m_stopped = false;
};

// Drops the pictures; notes when the stream ended.
class sink : public video_decoder_handler {
 public:
  bool on_frame(AVFrame*, int) override { return true; }
  void on_abort(int band) override { ++m_ended_count; }
  bool all_ended(int bands) const { return m_ended_count.load() >= bands; }

 private:
  std::atomic<int> m_ended_count{0};
};

std::vector<packets> load(const std::string& dir, int bands) {
  std::vector<packets> s;
  for (int b = 0; b < bands; ++b)
    s.push_back(video_test::read_packets(dir + "/band" + std::to_string(b) + ".pkt"));
  return s;
}

using decoder_set = std::vector<std::unique_ptr<video_decoder_h264>>;

// One decoder per band of a 1024-wide picture, fed by source, not started.
decoder_set make_decoders(control_manager* source, int bands, int height,
                          video_decoder_handler* handler) {
  decoder_set decoders;
  for (int b = 0; b < bands; ++b) {
    decoders.emplace_back(new video_decoder_h264);
    decoders[b]->set_thread_index(b);
    decoders[b]->set_manager(source);
    decoders[b]->init(1024, height / bands);
    decoders[b]->set_handler(handler);
  }
  return decoders;
}

// Seconds to decode every pass of every band, one decoder thread per band.
double decode_only(const std::vector<packets>& streams, int passes, int height) {
  int bands = static_cast<int>(streams.size());
  looping_source source(streams, passes);
  source.stop();  // the stream ends after its last packet
  sink handler;
  decoder_set decoders = make_decoders(&source, bands, height, &handler);
  double start = now_s();
  for (auto& d : decoders) d->start();
  while (!handler.all_ended(bands)) usleep(200);
  double seconds = now_s() - start;
  for (auto& d : decoders) d->close();
  return seconds;
}

// The ffmpeg tool's single-thread decode of the same stream: the best real
// time of three runs of its own benchmark, in seconds for the whole file.
double ffmpeg_decode(const std::string& h264) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    std::string cmd = "ffmpeg -hide_banner -nostdin -threads 1 -benchmark -i '" + h264 +
                      "' -f null - 2>&1";
    FILE* out = popen(cmd.c_str(), "r");
    if (!out) return 0;
    char line[512];
    double rtime = 0;
    while (fgets(line, sizeof(line), out)) {
      const char* at = strstr(line, "rtime=");
      if (strstr(line, "bench: utime=") && at) rtime = atof(at + 6);
    }
    pclose(out);
    if (rtime > 0 && (best == 0 || rtime < best)) best = rtime;
  }
  return best;
}

// Notes when each band's picture left its decoder, then hands it on to the
// display.
class stamping_handler : public video_decoder_handler {
 public:
  stamping_handler(video_decoder_handler* next, looping_source* source, int bands)
      : m_next(next), m_source(source), m_count(bands) {
    for (auto& n : m_count) n = 0;
  }
  bool on_frame(AVFrame* picture, int band) override {
    size_t k = m_count[band]++;
    if (k < m_source->total(band)) m_source->stamps[band].decoded[k] = clock_type::now();
    return m_next->on_frame(picture, band);
  }
  void on_abort(int band) override { m_next->on_abort(band); }

 private:
  video_decoder_handler* m_next;
  looping_source* m_source;
  std::vector<std::atomic<size_t>> m_count;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's peak resident set in MB since the last reset_peak_rss.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return atof(line.c_str() + 6) / 1024;
  return 0;
}

void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct pipeline_result {
  bool gl = false;       // the display had a GL window to draw in
  double fps = 0;        // whole pictures a second
  long frames = 0;       // frames the display drew
  long pictures = 0;     // pictures counted (after the warm-up)
  double delay_median = 0, delay_p90 = 0, delay_p99 = 0;    // ms, packet to drawn
  double decode_median = 0, draw_median = 0, work_median = 0;  // ms, of the same pictures
  long skipped = 0;      // pictures of a band that no frame showed
  long mixed = 0;        // frames whose bands show pictures of different numbers
  long backwards = 0;    // frames that showed an older picture than the one before
  double cpu_ms = 0;     // process CPU time per picture
  double peak_rss_mb = 0;
  // ms, medians over the frames after the warm-up: from a swap to the
  // taking of the next frame (the display waiting for pictures), and from
  // taking a frame to its swap (the GL work: upload, draw, swap)
  double wait_median = 0, frame_median = 0;
};

// Decoders feeding the display, which draws into an SDL window; at full
// rate (rate 0) or with packets paced at rate a second.
pipeline_result pipeline(const std::vector<packets>& streams, int passes, int height,
                         double rate) {
  pipeline_result r;
  const int bands = static_cast<int>(streams.size());
  looping_source source(streams, passes, rate);
  const size_t total = source.total(0);
  video_test::frame_log log(total * 4 + 64);
  if (rate > 0) reset_peak_rss();
  video_display display(bands);
  display.set_video(1024, height, bands);
  display.set_draw_observer(&log);
  display.start();
  display.session_open();
  display.get_render()->set_surface(1024, 768);
  stamping_handler stamper(&display, &source, bands);
  decoder_set decoders = make_decoders(&source, bands, height, &stamper);
  // The display has set up its window and started the session's drawing.
  for (int i = 0; i < 500 && !display.drawing_started(); ++i) usleep(10 * 1000);
  SDL_Surface* window = SDL_GetVideoSurface();
  r.gl = window && (window->flags & SDL_OPENGL);
  const double cpu_start = cpu_seconds();
  source.start = clock_type::now() + std::chrono::milliseconds(20);
  for (auto& d : decoders) d->start();
  const double limit_s = (rate > 0 ? total / rate : 0) + 60;
  const double started = now_s();
  while (log.whole() < total && display.is_session_open() && now_s() - started < limit_s)
    usleep(10 * 1000);
  const double cpu = cpu_seconds() - cpu_start;
  if (rate > 0) r.peak_rss_mb = peak_rss_mb();
  source.stop();
  display.session_close();
  for (auto& d : decoders) d->close();
  display.close();
  display.set_draw_observer(nullptr);

  const std::vector<video_display::drawn_frame> frames = log.frames();
  r.frames = static_cast<long>(frames.size());
  // Picture k of every band is shown by the first frame that holds it on
  // every band.
  const size_t warm = std::min<size_t>(10, total / 10);
  std::vector<double> waits, frame_work;
  for (size_t i = warm + 1; i < frames.size(); ++i) {
    waits.push_back(ms_between(frames[i - 1].swapped, frames[i].taken));
    frame_work.push_back(ms_between(frames[i].taken, frames[i].swapped));
  }
  r.wait_median = percentile(waits, 0.5);
  r.frame_median = percentile(frame_work, 0.5);
  std::vector<double> delay, decode, draw, work;
  clock_type::time_point first_shown, last_shown;
  size_t f = 0;
  for (size_t k = 0; k < total; ++k) {
    auto holds = [&](const video_display::drawn_frame& frame) {
      for (int b = 0; b < bands; ++b)
        if (frame.pictures[b] < k + 1) return false;
      return true;
    };
    while (f < frames.size() && !holds(frames[f])) ++f;
    if (f == frames.size()) break;
    const video_display::drawn_frame& shown = frames[f];
    if (k == warm) first_shown = shown.swapped;
    last_shown = shown.swapped;
    if (k < warm) continue;
    clock_type::time_point arrived = source.stamps[0].arrived[k];
    double decode_ms = 0;
    for (int b = 0; b < bands; ++b) {
      const band_stamps& t = source.stamps[b];
      arrived = std::max(arrived, t.arrived[k]);
      decode_ms = std::max(decode_ms, ms_between(t.read[k], t.decoded[k]));
    }
    const double draw_ms = ms_between(shown.taken, shown.swapped);
    delay.push_back(ms_between(arrived, shown.swapped));
    decode.push_back(decode_ms);
    draw.push_back(draw_ms);
    work.push_back(decode_ms + draw_ms);
  }
  r.pictures = static_cast<long>(delay.size());
  if (r.pictures > 1)
    r.fps = (r.pictures - 1) / std::chrono::duration<double>(last_shown - first_shown).count();
  r.delay_median = percentile(delay, 0.5);
  r.delay_p90 = percentile(delay, 0.9);
  r.delay_p99 = percentile(delay, 0.99);
  r.decode_median = percentile(decode, 0.5);
  r.draw_median = percentile(draw, 0.5);
  r.work_median = percentile(work, 0.5);
  r.cpu_ms = r.pictures > 0 ? cpu * 1000 / r.pictures : 0;
  // A band's pictures are counted in order; one that no frame showed was
  // skipped.
  for (int b = 0; b < bands; ++b) {
    uint64_t before = 0;
    for (const video_display::drawn_frame& frame : frames) {
      uint64_t now = frame.pictures[b];
      if (now < before) ++r.backwards;
      else if (now > before + 1) r.skipped += static_cast<long>(now - before - 1);
      before = std::max(before, now);
    }
    if (before < total) r.skipped += static_cast<long>(total - before);
  }
  for (const video_display::drawn_frame& frame : frames)
    for (int b = 1; b < frame.bands; ++b)
      if (frame.pictures[b] != frame.pictures[0]) {
        ++r.mixed;
        break;
      }
  return r;
}

struct render_result {
  bool gl = false;  // a GL window was set up; without one fps means nothing
  double fps = 0;
  std::string renderer;
};

// Lets a decoder hand over one picture each time the render loop allows it
// (all of them once released), and drops the pictures.
class picture_gate : public video_decoder_handler {
 public:
  bool on_frame(AVFrame*, int) override {
    std::unique_lock<std::mutex> guard(m_lock);
    m_cond.wait(guard, [&] { return m_tokens > 0 || m_released; });
    if (m_tokens > 0) --m_tokens;
    return true;
  }
  void on_abort(int) override {}
  void allow_one() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_tokens;
    m_cond.notify_all();
  }
  void release() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_released = true;
    m_cond.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  int m_tokens = 0;
  bool m_released = false;
};

// The display's per-frame GL work alone, on a thread of its own as in the
// display: the ceiling of the pipeline's rate on this GL implementation.
// With a stream, one decoder thread decodes one picture of it per frame
// alongside, let go after each upload as the display lets its decoders go:
// what the GL work reaches while the decoding shares the processor with it
// (with software GL, whose threads draw on every core, the two compete).
render_result render_only(int frames, const std::vector<packets>* alongside = nullptr) {
  render_result r;
  picture_gate gate;
  std::unique_ptr<looping_source> source;
  decoder_set decoders;
  if (alongside) {
    source.reset(new looping_source(*alongside, frames / static_cast<int>((*alongside)[0].size()) + 2));
    source->stop();  // the stream ends after its last packet
    decoders = make_decoders(source.get(), 1, 768, &gate);
    decoders[0]->start();
  }
  std::thread worker([&] {
    video_render_gl2 render;
    if (!render.init(1024, 768)) return;
    r.gl = true;
    const GLubyte* name = glGetString(GL_RENDERER);
    r.renderer = name ? reinterpret_cast<const char*>(name) : "";
    render.set_video(1024, 768);
    render.set_surface(1024, 768);
    std::vector<uint8_t> frame(1024 * 768 * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(16 + i % 200);
    double start = 0;
    for (int k = -5; k < frames; ++k) {  // the first few warm the GL up
      if (k == 0) start = now_s();
      g_render_lock.lock();
      render.clear();
      render.upload(frame.data(), GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1024, 768);
      gate.allow_one();
      render.draw();
      g_render_lock.unlock();
      render.swap();
    }
    r.fps = frames / (now_s() - start);
  });
  worker.join();
  gate.release();
  for (auto& d : decoders) d->close();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 5;
  double rate = 0;
  std::string fixtures = std::string(VEXA_BIN_DIR) + "/../fixtures";
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--passes") && i + 1 < argc) passes = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--fixtures") && i + 1 < argc) fixtures = argv[++i];
    else if (!strcmp(argv[i], "--rate") && i + 1 < argc) rate = atof(argv[++i]);
    else {
      fprintf(stderr, "usage: video_pipeline_bench [--passes N] [--fixtures DIR] [--rate R]\n");
      return 1;
    }
  }
  if (passes < 1 || rate < 0) {
    fprintf(stderr, "video_pipeline_bench: --passes must be at least 1, --rate not negative\n");
    return 1;
  }
  if (!getenv("VEXA_LOG")) setenv("VEXA_LOG", "/dev/null", 1);
  // The display's "start_stream" goes to the UI bridge: keep it off the report.
  int ui_in[2];
  if (pipe(ui_in) == 0) {
    PDL_StandInSetStreams(ui_in[0], open("/dev/null", O_WRONLY));
    PDL_Init(0);
  }
  std::vector<packets> one = load(fixtures + "/video1", 1), two = load(fixtures + "/video2", 2);
  if (one[0].empty() || two[0].empty() || two[1].empty()) {
    fprintf(stderr, "fixtures missing under %s: build the video_fixtures target\n",
            fixtures.c_str());
    return 1;
  }
  const double frames = static_cast<double>(one[0].size()) * passes;
  printf("fixture: 1024x768, %zu frames x %d passes\n", one[0].size(), passes);
  const bool display = getenv("DISPLAY") != nullptr;

  // Paced first, in a process that has not run anything yet: its peak RSS
  // is the picture path's own.
  bool paced_ok = true;
  if (rate > 0 && display) {
    for (int bands = 1; bands <= 2; ++bands) {
      pipeline_result p = pipeline(bands == 1 ? one : two, passes, 768, rate);
      printf("paced %g/s, %d band%s packet to drawn: median %.1f ms, p90 %.1f ms, p99 %.1f ms; "
             "decode %.1f + draw %.1f ms (median of the sum %.1f); %ld pictures, %ld skipped, "
             "%ld mixed frames; cpu %.2f ms/picture; peak RSS %.1f MB\n",
             rate, bands, bands == 1 ? ": " : "s:", p.delay_median, p.delay_p90, p.delay_p99,
             p.decode_median, p.draw_median, p.work_median, p.pictures, p.skipped, p.mixed,
             p.cpu_ms, p.peak_rss_mb);
      if (!p.gl) printf("paced: no GL window was set up; its figures are not valid\n");
      paced_ok = paced_ok && p.gl && p.pictures > 0 && p.delay_median <= p.work_median + 1 &&
                 p.delay_p99 <= 2 * p.delay_median && p.skipped == 0 && p.backwards == 0;
    }
  }

  double ffmpeg_s = ffmpeg_decode(fixtures + "/video1/band0.h264");
  double ffmpeg_fps = ffmpeg_s > 0 ? one[0].size() / ffmpeg_s : 0;
  double one_s = decode_only(one, passes, 768);
  double two_s = decode_only(two, passes, 768);
  printf("ffmpeg tool, 1 thread:          %7.2f ms/frame  %7.1f fps\n",
         ffmpeg_fps > 0 ? 1000 / ffmpeg_fps : 0.0, ffmpeg_fps);
  printf("decode, 1 band on 1 thread:     %7.2f ms/frame  %7.1f fps\n", one_s * 1000 / frames,
         frames / one_s);
  printf("decode, 2 bands on 2 threads:   %7.2f ms/frame  %7.1f fps  (%.2fx one band)\n",
         two_s * 1000 / frames, frames / two_s, one_s / two_s);

  bool ok = two_s < one_s;
  bool ceiling_ok = true;
  if (display) {
    // The ceiling is taken on both sides of each pipeline line, and each
    // line is set against the mean of its two neighbours, so that a load
    // that changes while they run moves both sides alike.
    render_result r0 = render_only(static_cast<int>(frames));
    pipeline_result p1 = pipeline(one, passes, 768, 0);
    render_result r1 = render_only(static_cast<int>(frames));
    pipeline_result p2 = pipeline(two, passes, 768, 0);
    render_result r2 = render_only(static_cast<int>(frames));
    const double ceilings[] = {(r0.fps + r1.fps) / 2, (r1.fps + r2.fps) / 2};
    const pipeline_result* lines[] = {&p1, &p2};
    for (int bands = 1; bands <= 2; ++bands) {
      const pipeline_result& p = *lines[bands - 1];
      const double ceiling = ceilings[bands - 1];
      printf("pipeline, %d band%s              %7.1f fps (%ld frames drawn)  %.2fx ffmpeg, "
             "%.2fx render only; packet to drawn: median %.1f ms, p90 %.1f ms; per frame "
             "(medians): waiting for pictures %.2f ms, take to swap %.2f ms\n",
             bands, bands == 1 ? ": " : "s:", p.fps, p.frames,
             ffmpeg_fps > 0 ? p.fps / ffmpeg_fps : 0.0, ceiling > 0 ? p.fps / ceiling : 0.0,
             p.delay_median, p.delay_p90, p.wait_median, p.frame_median);
      ceiling_ok = ceiling_ok && p.gl && ceiling > 0 && p.fps >= 0.95 * ceiling;
    }
    ceiling_ok = ceiling_ok && r0.gl && r1.gl && r2.gl;
    const double ceiling = (r0.fps + r1.fps + r2.fps) / 3;
    printf("render only (no decoding):      %7.2f ms/frame  %7.1f fps  %.2fx ffmpeg "
           "(%.1f, %.1f, %.1f around the pipeline lines); GL: %s\n",
           ceiling > 0 ? 1000 / ceiling : 0.0, ceiling, ffmpeg_fps > 0 ? ceiling / ffmpeg_fps : 0.0,
           r0.fps, r1.fps, r2.fps, r0.renderer.c_str());
    render_result rd = render_only(static_cast<int>(frames), &one);
    render_result r3 = render_only(static_cast<int>(frames));
    const double around = (r2.fps + r3.fps) / 2;
    printf("render + decoding alongside:    %7.2f ms/frame  %7.1f fps  %.2fx render only "
           "(%.1f, %.1f around it)\n",
           rd.fps > 0 ? 1000 / rd.fps : 0.0, rd.fps, around > 0 ? rd.fps / around : 0.0, r2.fps,
           r3.fps);
    if (!p1.gl || !p2.gl) printf("pipeline: no GL window was set up; its rates are not valid\n");
    if (!r0.gl || !r1.gl || !r2.gl || !r3.gl || !rd.gl)
      printf("render only: no GL window was set up in a run; the ratios to it are not valid\n");
    ok = ok && p1.gl && ffmpeg_fps > 0 && p1.fps >= 0.9 * ffmpeg_fps;
  } else {
    printf("pipeline: skipped (no DISPLAY; run under Xvfb)\n");
  }
  if (display) {
    printf("targets (pipeline >= 0.9 x ffmpeg on one band, two bands faster): %s\n",
           ok ? "met" : "NOT met");
    printf("targets (pipeline >= 0.95 x render only, one and two bands): %s\n",
           ceiling_ok ? "met" : "NOT met");
  } else {
    // Only the decoding ran: the pipeline's target is neither met nor missed.
    printf("targets (pipeline >= 0.9 x ffmpeg on one band): not measured (no DISPLAY)\n");
    printf("targets (two bands decode faster than one): %s\n", ok ? "met" : "NOT met");
  }
  if (rate > 0 && display)
    printf("targets (paced: median delay <= decode + draw + 1 ms, p99 <= 2 x median, "
           "none skipped): %s\n",
           paced_ok ? "met" : "NOT met");
  PDL_Quit();
  return 0;
}
