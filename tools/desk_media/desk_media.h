// What the test desktop servers (desk_server_sim on the LAN, desk_cloud_peer
// over a cloud call) share: packets read from packet files and sent at a
// steady pace, so both peers stream the same pictures and sound, and the
// hexadecimal text of the digests and identities they print and take.
//
// A packet file is a sequence of records, each a 32-bit little-endian
// payload length followed by that many bytes (tools/video_fixture and
// tools/celt_tone write them).
#ifndef TOOLS_DESK_MEDIA_DESK_MEDIA_H_
#define TOOLS_DESK_MEDIA_DESK_MEDIA_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace desk_media {

// The records of the packet file; false when it cannot be read. An empty
// path gives no packets and true. A record cut short at the end is left out.
bool load_packets(const std::string& path, std::vector<std::string>* packets);

// Sends the packets in order, one every interval_ms (the pause comes before
// each packet), and over and over with loop. send gets the packet's index,
// counted from 1 across the rounds, and the packet; it returns false to
// stop. Returns when the packets ran out, send refused one, or *stop (when
// given) became true; a pause ends early only at its end, so a stop takes
// effect within one interval.
void play_packets(const std::vector<std::string>& packets, int interval_ms, bool loop,
                  const std::function<bool(int index, const std::string& packet)>& send,
                  const std::atomic<bool>* stop = nullptr);

// n bytes as 2 * n lower-case hexadecimal digits.
std::string to_hex(const uint8_t* bytes, size_t n);
// Exactly 2 * n hexadecimal digits into n bytes; false for any other text.
bool from_hex(const std::string& text, uint8_t* bytes, size_t n);

}  // namespace desk_media

#endif  // TOOLS_DESK_MEDIA_DESK_MEDIA_H_
