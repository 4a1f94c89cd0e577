// video_fixture: makes real H.264 test streams with the ffmpeg tool.
//
// A desktop-like 1024 x 768 picture (flat background, window frames, a task
// bar, and two windows whose content moves) is cut into one or two
// horizontal bands the way the display splits the screen; each band is
// encoded on its own with libx264 (no frame reordering, an access-unit
// delimiter before every picture). For each band i it writes into --out:
//   band<i>.h264  the Annex B stream,
//   band<i>.pkt   the same stream cut into one access unit per record: a
//                 32-bit little-endian length, then that many bytes (the
//                 packet-file format of desk_server_sim),
//   band<i>.yuv   the ffmpeg tool's own decode of band<i>.h264, planar
//                 4:2:0, frame after frame.
// Exit status 0 on success, 1 with a message on standard error otherwise.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kUsage[] =
    "usage: video_fixture --out DIR [--bands 1|2] [--frames N] [--width W] [--height H]\n"
    "                     [--ffmpeg PATH]\n"
    "Defaults: 1 band, 60 frames, 1024 x 768, ffmpeg from PATH.\n";

// Runs argv without a shell; true on exit status 0.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "video_fixture: cannot run %s\n", argv[0]);
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Offsets of the access units: each starts at an access-unit delimiter
// (NAL type 9), including the zero byte of a four-byte start code.
std::vector<size_t> access_units(const std::vector<unsigned char>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1f) == 9)
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
  }
  return starts;
}

bool write_packets(const std::string& h264, const std::string& pkt, int* count) {
  std::ifstream in(h264, std::ios::binary);
  std::vector<unsigned char> s((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  std::vector<size_t> starts = access_units(s);
  if (starts.empty() || starts[0] != 0) {
    fprintf(stderr, "video_fixture: %s does not start with an access-unit delimiter\n",
            h264.c_str());
    return false;
  }
  std::ofstream out(pkt, std::ios::binary | std::ios::trunc);
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    uint32_t n = static_cast<uint32_t>(end - starts[k]);
    unsigned char le[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                           static_cast<unsigned char>(n >> 16),
                           static_cast<unsigned char>(n >> 24)};
    out.write(reinterpret_cast<const char*>(le), 4);
    out.write(reinterpret_cast<const char*>(&s[starts[k]]), n);
  }
  *count = static_cast<int>(starts.size());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, ffmpeg = "ffmpeg";
  int bands = 1, frames = 60, width = 1024, height = 768;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--out" && v) {
      out = argv[++i];
    } else if (a == "--ffmpeg" && v) {
      ffmpeg = argv[++i];
    } else if (a == "--bands" && v) {
      bands = atoi(argv[++i]);
    } else if (a == "--frames" && v) {
      frames = atoi(argv[++i]);
    } else if (a == "--width" && v) {
      width = atoi(argv[++i]);
    } else if (a == "--height" && v) {
      height = atoi(argv[++i]);
    } else {
      fputs(kUsage, stderr);
      return 1;
    }
  }
  if (out.empty() || bands < 1 || bands > 2 || frames < 1 || width < 64 || height < 64 ||
      width % 2 || height % 4) {
    fputs(kUsage, stderr);
    return 1;
  }
  // A desktop: a blue background with a fine grid, two windows with title bars, a task bar and
  // a moving picture inside each window.
  // Window 1 at (x1, y1), w1 x h1; window 2 beside it and lower, so that every band of two has
  // moving content and any two pictures differ in each band.
  const int x1 = width / 24, y1 = height / 16, w1 = width / 2, h1 = height / 2;
  const int x2 = width * 5 / 8, y2 = height / 5, w2 = width / 3, h2 = height / 2;
  char source[1024];
  snprintf(source, sizeof(source),
           "color=c=0x2f5f8f:s=%dx%d:r=30,"
           "drawgrid=w=16:h=16:color=0x3a6a9a:t=1,"
           "drawbox=x=%d:y=%d:w=%d:h=%d:color=0xf2f2f2:t=fill,"
           "drawbox=x=%d:y=%d:w=%d:h=24:color=0x20405f:t=fill,"
           "drawbox=x=%d:y=%d:w=%d:h=%d:color=0xffffff:t=fill,"
           "drawbox=x=%d:y=%d:w=%d:h=24:color=0x7a2020:t=fill,"
           "drawbox=x=0:y=%d:w=%d:h=32:color=0x202020:t=fill[bg];"
           "testsrc2=s=%dx%d:r=30[w];[bg][w]overlay=%d:%d[o];"
           "testsrc2=s=%dx%d:r=30[w2];[o][w2]overlay=%d:%d",
           width, height, x1, y1, w1, h1, x1, y1, w1, x2, y2, w2, h2, x2, y2, w2,
           height - 32, width, w1 - 32, h1 - 40, x1 + 16, y1 + 32, (w2 - 32) / 2 * 2, h2 - 40,
           x2 + 16, y2 + 32);
  int band_y = 0;
  for (int b = 0; b < bands; ++b) {
    // The display's bands: the first H / n rounded down to even rows, the
    // last whatever is left.
    int band_h = b == bands - 1 ? height - band_y : ((height / bands) / 2) * 2;
    std::string base = out + "/band" + std::to_string(b);
    char crop[128];
    snprintf(crop, sizeof(crop), "crop=%d:%d:0:%d,format=yuv420p", width, band_h, band_y);
    if (!run({ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
              "-frames:v", std::to_string(frames), "-vf", crop, "-c:v", "libx264", "-preset",
              "veryfast", "-tune", "zerolatency", "-x264-params", "aud=1:keyint=120",
              "-f", "h264", base + ".h264"})) {
      fprintf(stderr, "video_fixture: encoding band %d failed\n", b);
      return 1;
    }
    int count = 0;
    if (!write_packets(base + ".h264", base + ".pkt", &count)) return 1;
    if (count != frames) {
      fprintf(stderr, "video_fixture: band %d has %d access units, not %d\n", b, count, frames);
      return 1;
    }
    if (!run({ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-i", base + ".h264", "-f",
              "rawvideo", "-pix_fmt", "yuv420p", base + ".yuv"})) {
      fprintf(stderr, "video_fixture: decoding band %d failed\n", b);
      return 1;
    }
    printf("band %d: %dx%d at y %d, %d packets\n", b, width, band_h, band_y, count);
    band_y += band_h;
  }
  return 0;
}
