// celt_tone: writes a tone as CELT packets in the test desktop server's
// packet-file format (desk_server_sim --audio-packets).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/celt_tone/celt_tone.h"

namespace {

const char kUsage[] =
    "usage: celt_tone --out FILE [options]\n"
    "  --rate N        sample rate (48000)\n"
    "  --frame N       samples per channel per frame (256)\n"
    "  --channels N    1 or 2 (2)\n"
    "  --frequency F   tone in Hz (1000)\n"
    "  --amplitude A   of full scale, 0 to 1 (0.5)\n"
    "  --seconds S     length (2)\n"
    "  --bitrate N     bits per second, constant (128000)\n"
    "Serve it with: desk_server_sim --audio-rate RATE --audio-frame FRAME\n"
    "  --audio-packets FILE --audio-interval-ms <frame duration in ms>\n";

}  // namespace

int main(int argc, char** argv) {
  celt_tone::tone t;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "celt_tone: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    const char* v = argv[++i];
    if (a == "--out") out = v;
    else if (a == "--rate") t.sample_rate = atoi(v);
    else if (a == "--frame") t.frame_size = atoi(v);
    else if (a == "--channels") t.channels = atoi(v);
    else if (a == "--frequency") t.frequency = atof(v);
    else if (a == "--amplitude") t.amplitude = atof(v);
    else if (a == "--seconds") t.seconds = atof(v);
    else if (a == "--bitrate") t.bitrate = atoi(v);
    else {
      fprintf(stderr, "celt_tone: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (out.empty() || t.amplitude < 0 || t.amplitude > 1 || t.seconds <= 0) {
    fputs(kUsage, stderr);
    return 2;
  }
  const auto packets = celt_tone::encode(t);
  if (packets.empty()) {
    fprintf(stderr, "celt_tone: the encoder refuses %d Hz, %d-sample frames, %d channels\n",
            t.sample_rate, t.frame_size, t.channels);
    return 1;
  }
  if (!celt_tone::write_packet_file(out, packets)) {
    fprintf(stderr, "celt_tone: cannot write %s\n", out.c_str());
    return 1;
  }
  printf("celt_tone: %zu packets of %d Hz, %d samples, %d channels, %.0f Hz tone -> %s\n",
         packets.size(), t.sample_rate, t.frame_size, t.channels, t.frequency, out.c_str());
  return 0;
}
