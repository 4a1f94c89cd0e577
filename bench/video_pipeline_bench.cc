// video_pipeline_bench: how fast the video pipeline is on the 1024 x 768
// fixture, next to the ffmpeg tool's own single-thread decode of the same
// stream measured in the same run.
//
//   decode, 1 band on 1 thread     ms per frame and frames per second
//   decode, 2 bands on 2 threads   ms per (whole) frame and frames per second
//   pipeline (decode + display)    frames per second through the display,
//                                  and the time from a packet's arrival to
//                                  the end of its draw (needs an X display,
//                                  e.g. Xvfb; skipped without DISPLAY)
//   render only                    clear, upload, draw and swap of one frame
//                                  with no decoding: the most the pipeline
//                                  can reach on this machine's GL
//
// Usage: video_pipeline_bench [--passes N] [--fixtures DIR]
// The targets it checks and prints: pipeline rate >= 0.9 x the ffmpeg
// tool's decode rate on one band, and two bands faster than one.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// Serves each band's packets `passes` times over, as fast as they are asked
// for, and notes when band 0's packets arrive.
class looping_source : public video_test::packet_manager {
 public:
  looping_source(std::vector<packets> bands, int passes)
      : video_test::packet_manager({}), m_bands(std::move(bands)), m_passes(passes),
        m_next(m_bands.size()) {
    for (auto& n : m_next) n = 0;
  }

  int read_video_data(int band, void* buffer, int capacity) override {
    size_t i = m_next[band]++;
    const packets& s = m_bands[band];
    if (i >= s.size() * m_passes) return 0;
    const std::vector<uint8_t>& p = s[i % s.size()];
    if (static_cast<int>(p.size()) > capacity) return 0;
    memcpy(buffer, p.data(), p.size());
    if (band == 0 && arrivals) arrivals[i] = now_s();
    return static_cast<int>(p.size());
  }

  size_t total(int band) const { return m_bands[band].size() * m_passes; }
  double* arrivals = nullptr;

 private:
  std::vector<packets> m_bands;
  int m_passes;
  std::vector<std::atomic<size_t>> m_next;
};

// Drops the pictures; notes when the stream ended.
class sink : public video_decoder_handler {
 public:
  explicit sink(int bands) : m_ended(bands) {}
  bool on_frame(AVFrame*, int) override { return true; }
  void on_abort(int band) override { ++m_ended_count; }
  bool all_ended(int bands) const { return m_ended_count.load() >= bands; }

 private:
  int m_ended;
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
  sink handler(bands);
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

struct pipeline_result {
  bool gl = false;  // the display had a GL window to draw in
  double fps = 0;
  double latency_ms_median = 0, latency_ms_p90 = 0;
  long frames = 0;
};

// Decoders feeding the display, which draws into an SDL window.
pipeline_result pipeline(const std::vector<packets>& streams, int passes, int height) {
  pipeline_result r;
  int bands = static_cast<int>(streams.size());
  looping_source source(streams, passes);
  std::vector<double> arrivals(source.total(0), 0), drawn(source.total(0), 0);
  source.arrivals = arrivals.data();
  video_display display(bands);
  display.set_video(1024, height, bands);
  display.start();
  display.session_open();
  display.get_render()->set_surface(1024, 768);
  decoder_set decoders = make_decoders(&source, bands, height, &display);
  // Wait for the display to start drawing the session.
  for (int i = 0; i < 300 && display.frames_drawn() == 0; ++i) {
    if (i == 0)
      for (auto& d : decoders) d->start();
    usleep(10 * 1000);
  }
  SDL_Surface* window = SDL_GetVideoSurface();
  r.gl = window && (window->flags & SDL_OPENGL);
  long base = display.frames_drawn();
  double start = now_s();
  // Frame k of the session is drawn when the count passes it.
  size_t total = source.total(0);
  long last = base;
  while (display.is_session_open() && now_s() - start < 60) {
    long n = display.frames_drawn();
    double t = now_s();
    for (long k = last; k < n && k < static_cast<long>(total); ++k) drawn[k] = t;
    last = n;
    if (n >= static_cast<long>(total)) break;
    usleep(100);
  }
  double seconds = now_s() - start;
  r.frames = last - base;
  r.fps = r.frames / seconds;
  display.session_close();
  for (auto& d : decoders) d->close();
  display.close();
  std::vector<double> latency;
  for (size_t k = 1; k < total; ++k)
    if (drawn[k] > 0 && arrivals[k] > 0 && drawn[k] >= arrivals[k])
      latency.push_back((drawn[k] - arrivals[k]) * 1000);
  if (!latency.empty()) {
    std::sort(latency.begin(), latency.end());
    r.latency_ms_median = latency[latency.size() / 2];
    r.latency_ms_p90 = latency[latency.size() * 9 / 10];
  }
  return r;
}

struct render_result {
  double fps = 0;
  std::string renderer;
};

// The display's per-frame GL work alone, on a thread of its own as in the
// display: the ceiling of the pipeline's rate on this GL implementation.
render_result render_only(int frames) {
  render_result r;
  std::thread worker([&] {
    video_render_gl2 render;
    if (!render.init(1024, 768)) return;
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
      render.draw();
      g_render_lock.unlock();
      render.swap();
    }
    r.fps = frames / (now_s() - start);
  });
  worker.join();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 5;
  std::string fixtures = std::string(VEXA_BIN_DIR) + "/../fixtures";
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--passes") && i + 1 < argc) passes = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--fixtures") && i + 1 < argc) fixtures = argv[++i];
    else {
      fprintf(stderr, "usage: video_pipeline_bench [--passes N] [--fixtures DIR]\n");
      return 1;
    }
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

  double ffmpeg_s = ffmpeg_decode(fixtures + "/video1/band0.h264");
  double ffmpeg_fps = ffmpeg_s > 0 ? one[0].size() / ffmpeg_s : 0;
  double one_s = decode_only(one, passes, 768);
  double two_s = decode_only(two, passes, 768);
  printf("fixture: 1024x768, %zu frames x %d passes\n", one[0].size(), passes);
  printf("ffmpeg tool, 1 thread:          %7.2f ms/frame  %7.1f fps\n",
         ffmpeg_fps > 0 ? 1000 / ffmpeg_fps : 0.0, ffmpeg_fps);
  printf("decode, 1 band on 1 thread:     %7.2f ms/frame  %7.1f fps\n", one_s * 1000 / frames,
         frames / one_s);
  printf("decode, 2 bands on 2 threads:   %7.2f ms/frame  %7.1f fps  (%.2fx one band)\n",
         two_s * 1000 / frames, frames / two_s, one_s / two_s);

  bool ok = two_s < one_s;
  if (getenv("DISPLAY")) {
    pipeline_result p1 = pipeline(one, passes, 768);
    pipeline_result p2 = pipeline(two, passes, 768);
    printf("pipeline, 1 band:               %7.1f fps (%ld frames drawn)  %.2fx ffmpeg; "
           "packet to drawn: median %.1f ms, p90 %.1f ms\n",
           p1.fps, p1.frames, ffmpeg_fps > 0 ? p1.fps / ffmpeg_fps : 0.0, p1.latency_ms_median,
           p1.latency_ms_p90);
    printf("pipeline, 2 bands:              %7.1f fps (%ld frames drawn)  %.2fx ffmpeg; "
           "packet to drawn: median %.1f ms, p90 %.1f ms\n",
           p2.fps, p2.frames, ffmpeg_fps > 0 ? p2.fps / ffmpeg_fps : 0.0, p2.latency_ms_median,
           p2.latency_ms_p90);
    render_result ro = render_only(static_cast<int>(frames));
    printf("render only (no decoding):      %7.2f ms/frame  %7.1f fps  %.2fx ffmpeg; GL: %s\n",
           ro.fps > 0 ? 1000 / ro.fps : 0.0, ro.fps, ffmpeg_fps > 0 ? ro.fps / ffmpeg_fps : 0.0,
           ro.renderer.c_str());
    if (!p1.gl || !p2.gl) printf("pipeline: no GL window was set up; its rates are not valid\n");
    ok = ok && p1.gl && ffmpeg_fps > 0 && p1.fps >= 0.9 * ffmpeg_fps;
  } else {
    printf("pipeline: skipped (no DISPLAY; run under Xvfb)\n");
  }
  printf("targets (pipeline >= 0.9 x ffmpeg on one band, two bands faster): %s\n",
         ok ? "met" : "NOT met");
  PDL_Quit();
  return 0;
}
