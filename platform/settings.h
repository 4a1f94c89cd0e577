// Built-in hosts, ports, time-outs, keys and salts of the whole program.
//
// Every value the program would otherwise hard-code is a named setting here.
// A setting NAME is read from the environment variable VEXA_<NAME> each time
// it is asked for (tests change them with setenv); when the variable is
// unset, empty or unparsable the built-in default applies.
//
// To add a setting, add one line to the section of its subsystem:
//   VEXA_SETTING_INT(lan_port, "LAN_PORT", 6783)
// which declares vexa::settings::lan_port().
#ifndef PLATFORM_SETTINGS_H_
#define PLATFORM_SETTINGS_H_

#include <string>

namespace vexa {
namespace settings {

// Raw access. name is without the VEXA_ prefix.
long long get_int(const char* name, long long def);
double get_double(const char* name, double def);
bool get_bool(const char* name, bool def);
std::string get_string(const char* name, const char* def);

#define VEXA_SETTING_INT(fn, NAME, def) \
  inline long long fn() { return ::vexa::settings::get_int(NAME, def); }
#define VEXA_SETTING_DOUBLE(fn, NAME, def) \
  inline double fn() { return ::vexa::settings::get_double(NAME, def); }
#define VEXA_SETTING_BOOL(fn, NAME, def) \
  inline bool fn() { return ::vexa::settings::get_bool(NAME, def); }
#define VEXA_SETTING_STRING(fn, NAME, def) \
  inline std::string fn() { return ::vexa::settings::get_string(NAME, def); }

// ---- logging ---------------------------------------------------------------
// LOG: "syslog" (default), "stderr", or a file path to append to.
VEXA_SETTING_STRING(log_target, "LOG", "syslog")

// ---- viewer core and LAN session -------------------------------------------
// The desktop server's authentication port when the UI gives none; the
// control, video and command connections use the next port, audio the one
// after that.
VEXA_SETTING_INT(lan_port, "LAN_PORT", 6783)
// Budget of each LAN connection to the video and audio ports: connect
// time-out and retries together (ms), and the pause between retries (ms).
VEXA_SETTING_INT(lan_connect_budget_ms, "LAN_CONNECT_BUDGET_MS", 15000)
VEXA_SETTING_INT(lan_connect_retry_ms, "LAN_CONNECT_RETRY_MS", 1000)
// Connect time-out of the authentication connection (ms), and how long the
// viewer waits for the authentication reply and the audio format (ms).
VEXA_SETTING_INT(lan_auth_connect_timeout_ms, "LAN_AUTH_CONNECT_TIMEOUT_MS", 15000)
VEXA_SETTING_INT(lan_reply_timeout_ms, "LAN_REPLY_TIMEOUT_MS", 15000)
// The LAN session thread's select time-out (ms; three in a row end a session
// without the command channel) and its pause after every wake-up (ms).
VEXA_SETTING_INT(lan_select_timeout_ms, "LAN_SELECT_TIMEOUT_MS", 5000)
VEXA_SETTING_INT(lan_watchdog_pause_ms, "LAN_WATCHDOG_PAUSE_MS", 1000)
// How long a LAN reader sleeps when its connection is not open (ms).
VEXA_SETTING_INT(lan_not_ready_sleep_ms, "LAN_NOT_READY_SLEEP_MS", 1000)
// Whole time (seconds) of the parallel reachability probe of local addresses.
VEXA_SETTING_INT(probe_timeout_sec, "PROBE_TIMEOUT", 15)
// The discovery sweep, which nothing in the program starts: the desktop
// servers' probe port that the /24 scan connects to and the broadcast probe
// is sent to, the port the broadcast goes out from and its answers come back
// to, the interface whose broadcast address and subnet are used, and how
// long the broadcast's answers are awaited (ms).
VEXA_SETTING_INT(discovery_port, "DISCOVERY_PORT", 6783)
VEXA_SETTING_INT(discovery_listen_port, "DISCOVERY_LISTEN_PORT", 6784)
VEXA_SETTING_STRING(discovery_interface, "DISCOVERY_INTERFACE", "wlan0")
VEXA_SETTING_INT(discovery_listen_timeout_ms, "DISCOVERY_LISTEN_TIMEOUT_MS", 5000)
// Send time-out (seconds) of a TCP socket connected with a time-out: a send
// to a peer that stops reading fails after it.
VEXA_SETTING_INT(socket_send_timeout, "SOCKET_SEND_TIMEOUT", 15)
// Period (ms) of the status monitor that ticks the session statistics.
VEXA_SETTING_INT(bench_monitor_period_ms, "BENCH_MONITOR_PERIOD_MS", 1000)
// Period (seconds) of the CPU and memory log line.
VEXA_SETTING_INT(system_monitor_period, "SYSTEM_MONITOR_PERIOD", 5)
// Where the system monitor reads CPU and memory figures.
VEXA_SETTING_STRING(proc_stat_path, "PROC_STAT_PATH", "/proc/stat")
VEXA_SETTING_STRING(proc_meminfo_path, "PROC_MEMINFO_PATH", "/proc/meminfo")

// ---- media pipeline ----------------------------------------------------------
// A video decoder started before its session manager is set looks again
// after this long.
VEXA_SETTING_INT(video_manager_wait_ms, "VIDEO_MANAGER_WAIT_MS", 1000)
// Input bytes of a decoder whose video size is not known yet (0 x 0): a
// packet of the tablet's 1024 x 768 screen in RGB 5:6:5 plus 8.
VEXA_SETTING_INT(video_unknown_size_capacity, "VIDEO_UNKNOWN_SIZE_CAPACITY", 2 * 1024 * 768 + 8)
// The display thread between sessions looks for a new session and for the
// halt this often.
VEXA_SETTING_INT(display_idle_ms, "DISPLAY_IDLE_MS", 1000)
// Once one band of a cycle has its picture, the display waits this long
// (ms) for the other bands' pictures before it draws without them.
VEXA_SETTING_INT(display_band_wait_ms, "DISPLAY_BAND_WAIT_MS", 50)
// Audio: bytes of the buffer one CELT packet is read into, bytes of the
// decoder's own PCM buffer, and PCM slots of the player's ring (the slots
// bound how far decoding runs ahead of playback).
VEXA_SETTING_INT(audio_packet_bytes, "AUDIO_PACKET_BYTES", 2048)
VEXA_SETTING_INT(audio_pcm_bytes, "AUDIO_PCM_BYTES", 4096)
VEXA_SETTING_INT(audio_ring_slots, "AUDIO_RING_SLOTS", 4)
// Hardware video decoder devices (the running viewer never opens them).
VEXA_SETTING_STRING(msm_vidc_device, "MSM_VIDC_DEVICE", "/dev/msm_vidc_dec")
VEXA_SETTING_STRING(pmem_device, "PMEM_DEVICE", "/dev/pmem_adsp")

// ---- application shell -------------------------------------------------------
// The 16 characters that complete the account name into the key of the cloud
// password the UI enciphers; the UI must use the same text.
VEXA_SETTING_STRING(cloud_key_suffix, "CLOUD_KEY_SUFFIX", "vexa-key-suffix!")
// Longest wait of a cloud connect for a running probe of the desktop
// server's local addresses (the probe itself takes up to CLOUD_UPNP_LIST_WAIT_MS
// for the address list, then PROBE_TIMEOUT: 30 + 15 seconds by default).
VEXA_SETTING_INT(xf_wait_seconds, "XF_WAIT_SECONDS", 50)
// A cloud connect: how many seconds it polls (once a second) for the cloud
// login to be up, and the longest wait (seconds) for every channel of the
// call to open.
VEXA_SETTING_INT(cloud_login_wait_seconds, "CLOUD_LOGIN_WAIT_SECONDS", 20)
VEXA_SETTING_INT(cloud_channel_wait_seconds, "CLOUD_CHANNEL_WAIT_SECONDS", 50)
// How long a cloud connect waits on the control channel for the desktop
// server's authentication reply and audio format (ms) before it hangs up.
VEXA_SETTING_INT(cloud_reply_timeout_ms, "CLOUD_REPLY_TIMEOUT_MS", 15000)

// ---- base runtime -------------------------------------------------------------
// Time-out of each wait of the rt_tool commands.
VEXA_SETTING_INT(rt_tool_timeout_ms, "RT_TOOL_TIMEOUT_MS", 5000)
// A time-sensitive message taken later than this many milliseconds after
// its post is logged as late.
VEXA_SETTING_INT(msg_latency_ms, "MSG_LATENCY_MS", 150)
// The temporary folder of the file utilities (no trailing delimiter).
VEXA_SETTING_STRING(temp_folder, "TEMP_FOLDER", "/tmp")
// Highest "-N" suffix tried when a unique file name is made.
VEXA_SETTING_INT(unique_file_max_version, "UNIQUE_FILE_MAX_VERSION", 100)

// ---- secure transport and HTTP ---------------------------------------------
// PEM file of trust anchors added to the system store for every TLS client.
// Empty: the system store alone (the old built-in root expired in 2020).
VEXA_SETTING_STRING(tls_ca_file, "TLS_CA_FILE", "")
// Accept certificate chain and host-name failures (logged). Never set by the
// program itself; only for talking to a test peer with a home-made key.
VEXA_SETTING_BOOL(tls_ignore_bad_cert, "TLS_IGNORE_BAD_CERT", false)
// Most redirects one HTTP request follows before it fails.
VEXA_SETTING_INT(http_max_redirects, "HTTP_MAX_REDIRECTS", 5)
// Longest wait of an asynchronous HTTP request, in milliseconds.
VEXA_SETTING_INT(http_request_timeout_ms, "HTTP_REQUEST_TIMEOUT_MS", 30000)
// Where a user whose proxy we cannot talk to is sent to report it.
VEXA_SETTING_STRING(proxy_help_url, "PROXY_HELP_URL",
                    "http://www.google.com/support/talk/bin/request.py")

// ---- XML and XMPP client ------------------------------------------------------
// Deepest element nesting the XML reader accepts, and the most bytes one
// stanza (or the stream header) may take on the XMPP stream; input beyond
// either ends the stream with an XML error.
VEXA_SETTING_INT(xml_max_depth, "XML_MAX_DEPTH", 1000)
VEXA_SETTING_INT(xmpp_max_stanza_bytes, "XMPP_MAX_STANZA_BYTES", 1 << 20)
// Host names and domains of the public talk and mail services. Read once,
// when the program starts. The identity element and the server list are
// skipped on the public talk server, and its two names get the mail domain
// as TLS server name when a pre-login authenticator is used.
VEXA_SETTING_STRING(xmpp_public_talk_server, "XMPP_PUBLIC_TALK_SERVER", "talk.google.com")
VEXA_SETTING_STRING(xmpp_public_talk_server_alt, "XMPP_PUBLIC_TALK_SERVER_ALT",
                    "talkx.l.google.com")
VEXA_SETTING_STRING(xmpp_default_domain, "XMPP_DEFAULT_DOMAIN", "talk.google.com")
VEXA_SETTING_STRING(xmpp_service_domain, "XMPP_SERVICE_DOMAIN", "google.com")
VEXA_SETTING_STRING(xmpp_mail_domain, "XMPP_MAIL_DOMAIN", "gmail.com")
VEXA_SETTING_STRING(xmpp_mail_domain_alt, "XMPP_MAIL_DOMAIN_ALT", "googlemail.com")
// The domain that in-band registration requests are addressed to. Empty:
// the domain of the account being registered.
VEXA_SETTING_STRING(xmpp_register_domain, "XMPP_REGISTER_DOMAIN", "")
// How long the xmpp_login tool waits to be bound or registered (ms).
VEXA_SETTING_INT(xmpp_login_timeout_ms, "XMPP_LOGIN_TIMEOUT_MS", 30000)

// ---- P2P transport -------------------------------------------------------------
// Let ports and the allocator use 127.x addresses (for tests on one
// machine). Off, loopback addresses never become candidates.
VEXA_SETTING_BOOL(p2p_allow_loopback, "P2P_ALLOW_LOOPBACK", false)
// The cloud module's calls gather candidates on the loopback interface
// alone (tests of two processes on one machine; needs P2P_ALLOW_LOOPBACK).
VEXA_SETTING_BOOL(p2p_loopback_only, "P2P_LOOPBACK_ONLY", false)
// A STUN request's first retransmission comes this long (ms) after its
// first transmission; each later pause doubles, up to 16 times it, for 9
// transmissions in all (time-out 95 times it after the first).
VEXA_SETTING_INT(stun_retransmit_ms, "STUN_RETRANSMIT_MS", 100)
// STUN port: the next binding request follows an answer after this long
// (ms), a time-out after the second (ms); a failed request is followed by
// another only within the third (ms) of its own start.
VEXA_SETTING_INT(stun_keepalive_ms, "STUN_KEEPALIVE_MS", 10000)
VEXA_SETTING_INT(stun_timeout_retry_ms, "STUN_TIMEOUT_RETRY_MS", 50)
VEXA_SETTING_INT(stun_retry_window_ms, "STUN_RETRY_WINDOW_MS", 50000)
// A started port lives at least this long (ms), then until its last
// connection is gone.
VEXA_SETTING_INT(port_lifetime_ms, "PORT_LIFETIME_MS", 30000)
// Connections: a connectivity check is answered within the first (ms) or
// counts as lost; a readable connection not pinged for the second (ms)
// turns read-timeout; a writable one with five checks unanswered, the
// oldest older than the third (ms), turns connecting, and a connecting one
// whose oldest unanswered check is older than the fourth (ms) times out.
VEXA_SETTING_INT(conn_check_timeout_ms, "CONN_CHECK_TIMEOUT_MS", 5000)
VEXA_SETTING_INT(conn_read_timeout_ms, "CONN_READ_TIMEOUT_MS", 30000)
VEXA_SETTING_INT(conn_unwritable_ms, "CONN_UNWRITABLE_MS", 5000)
VEXA_SETTING_INT(conn_write_timeout_ms, "CONN_WRITE_TIMEOUT_MS", 15000)
// Relay port: an allocate request is sent at 0, 2, 4, 8 and 16 times the
// first (ms) and times out at 32 times it; the allocation is refreshed
// every second (ms); a TCP or SSL-TCP server must connect and allocate
// within the third (ms); an allocate error is retried only within the
// fourth (ms) of its request's first transmission.
VEXA_SETTING_INT(relay_retransmit_ms, "RELAY_RETRANSMIT_MS", 100)
VEXA_SETTING_INT(relay_keepalive_ms, "RELAY_KEEPALIVE_MS", 240000)
VEXA_SETTING_INT(relay_connect_timeout_ms, "RELAY_CONNECT_TIMEOUT_MS", 4000)
VEXA_SETTING_INT(relay_retry_window_ms, "RELAY_RETRY_WINDOW_MS", 50000)
// TCP port: listen backlog, and how many accepted connections may wait for
// their first connectivity check at once (more are closed at once).
VEXA_SETTING_INT(tcp_port_backlog, "TCP_PORT_BACKLOG", 5)
VEXA_SETTING_INT(tcp_port_max_pending, "TCP_PORT_MAX_PENDING", 16)
// p2p_tool's pseudo-TCP commands give up (exit 1) when no datagram has come
// for this long (ms).
VEXA_SETTING_INT(p2p_tool_idle_timeout_ms, "P2P_TOOL_IDLE_TIMEOUT_MS", 30000)
// After the last byte, p2p_tool ptcp-recv keeps answering the sender until
// it has been quiet this long (ms), so that a lost final acknowledgement is
// sent again.
VEXA_SETTING_INT(p2p_tool_linger_ms, "P2P_TOOL_LINGER_MS", 2000)
// The URL prefix of the Google Talk namespaces, read once when the program
// starts: the session namespace is it + "/session", the P2P transport's it
// + "/transport/p2p", and the Jingle layer's session types are built on it
// too. Both ends of a call must use the same value.
VEXA_SETTING_STRING(talk_namespace_host, "TALK_NAMESPACE_HOST", "http://www.google.com")
// HTTP relay allocator: the relay host asked for relay sessions and the
// STUN server until the service sends its own lists, and the HTTP port of
// the relay-session request.
VEXA_SETTING_STRING(p2p_relay_host, "P2P_RELAY_HOST", "relay.google.com")
VEXA_SETTING_STRING(p2p_stun_host, "P2P_STUN_HOST", "stun.l.google.com")
VEXA_SETTING_INT(p2p_stun_port, "P2P_STUN_PORT", 19302)
VEXA_SETTING_INT(p2p_http_relay_port, "P2P_HTTP_RELAY_PORT", 80)
// Allocation sequences: the first phase step after a start (ms), the steps
// after it (ms), and how often a running session looks for new networks
// (ms).
VEXA_SETTING_INT(alloc_first_step_ms, "ALLOC_FIRST_STEP_MS", 2000)
VEXA_SETTING_INT(alloc_step_ms, "ALLOC_STEP_MS", 4000)
VEXA_SETTING_INT(alloc_sweep_ms, "ALLOC_SWEEP_MS", 250)
// The optional shake of an allocator session: every first (ms) plus a random
// part of up to the second (ms).
VEXA_SETTING_INT(alloc_shake_min_ms, "ALLOC_SHAKE_MIN_MS", 45000)
VEXA_SETTING_INT(alloc_shake_range_ms, "ALLOC_SHAKE_RANGE_MS", 45000)
// P2P channel: one connection is checked every first (ms) while the channel
// is not writable and every second (ms) once it is; a writable best
// connection is checked again after the third (ms). A channel that is not
// writable starts a new allocator session after the fourth (ms).
VEXA_SETTING_INT(p2p_ping_unwritable_ms, "P2P_PING_UNWRITABLE_MS", 48)
VEXA_SETTING_INT(p2p_ping_writable_ms, "P2P_PING_WRITABLE_MS", 480)
VEXA_SETTING_INT(p2p_best_ping_ms, "P2P_BEST_PING_MS", 900)
VEXA_SETTING_INT(p2p_reallocate_ms, "P2P_REALLOCATE_MS", 10000)

// ---- Jingle sessions, calls and media channels --------------------------------
// The audio filter's built-in default key (16 characters), used by the
// control channel's cipher path and the cloud module's cipher calls.
VEXA_SETTING_STRING(aes_default_key, "AES_DEFAULT_KEY", "vexa-aes-default")
// Seconds a Jingle session's transport may stay unwritable (after it
// starts connecting, or after it loses writability) before the session
// ends.
VEXA_SETTING_INT(session_timeout_sec, "SESSION_TIMEOUT", 50)
// Seconds a sent session request (initiate, accept, terminate, ...) waits
// for the peer's answer; without one the send counts as failed and the
// session ends.
VEXA_SETTING_INT(session_send_timeout_sec, "SESSION_SEND_TIMEOUT", 15)
// Loopback UDP ports of the RTP channels, always bound on 127.0.0.1. The
// viewer's sound channel hands the call's RTP packets to its local RTP
// session on the first; a desktop server's sound channel sends its RTP to
// the second, where the channel's relay forwards them to the call. The
// video channel does the same on the other two.
VEXA_SETTING_INT(rtp_sound_port, "RTP_SOUND_PORT", 2000)
VEXA_SETTING_INT(rtp_sound_relay_port, "RTP_SOUND_RELAY_PORT", 3000)
VEXA_SETTING_INT(rtp_video_port, "RTP_VIDEO_PORT", 2500)
VEXA_SETTING_INT(rtp_video_relay_port, "RTP_VIDEO_RELAY_PORT", 3500)

// ---- cloud module ---------------------------------------------------------------
// The maker's own XMPP service: the domain of its accounts, its two bridge
// hosts (logins of its accounts rotate over them unless a fixed server or a
// received server list says otherwise; registrations always go to the
// first), and the 6-character salt appended to the password before its MD5
// digest becomes the XMPP password of an account tagged "#zq#". Accounts of
// any other domain log in at the public talk server (XMPP_PUBLIC_TALK_SERVER).
VEXA_SETTING_STRING(cloud_account_domain, "CLOUD_ACCOUNT_DOMAIN", "zedid.com")
VEXA_SETTING_STRING(cloud_bridge_host_1, "CLOUD_BRIDGE_HOST_1", "bridge1.zedid.com")
VEXA_SETTING_STRING(cloud_bridge_host_2, "CLOUD_BRIDGE_HOST_2", "bridge2.zedid.com")
VEXA_SETTING_STRING(cloud_password_salt, "CLOUD_PASSWORD_SALT", "zq#slt")
// The XMPP port (STARTTLS) and the direct-TLS port a login falls back to
// when the first gives no connection within the probe time (ms).
VEXA_SETTING_INT(cloud_xmpp_port, "CLOUD_XMPP_PORT", 5222)
VEXA_SETTING_INT(cloud_xmpp_tls_port, "CLOUD_XMPP_TLS_PORT", 443)
VEXA_SETTING_INT(cloud_probe_timeout_ms, "CLOUD_PROBE_TIMEOUT_MS", 9000)
// A login that has not reached the logged-in state this long (ms) after its
// connection started is logged out.
VEXA_SETTING_INT(cloud_login_watchdog_ms, "CLOUD_LOGIN_WATCHDOG_MS", 60000)
// Period (ms) of the XMPP ping while logged in, and of the jingle
// information refresh.
VEXA_SETTING_INT(cloud_ping_interval_ms, "CLOUD_PING_INTERVAL_MS", 50000)
VEXA_SETTING_INT(cloud_refresh_interval_ms, "CLOUD_REFRESH_INTERVAL_MS", 10800000)
// A logout during a starting login looks this many times, this far apart
// (ms), for the login to come up before it reports the time-out.
VEXA_SETTING_INT(cloud_logout_polls, "CLOUD_LOGOUT_POLLS", 5)
VEXA_SETTING_INT(cloud_logout_poll_ms, "CLOUD_LOGOUT_POLL_MS", 500)
// The two TCP-STUN servers of the maker's service that every login adds to
// the process's TCP-STUN list (used by the desktop server's side only).
VEXA_SETTING_STRING(cloud_tcp_stun_host_1, "CLOUD_TCP_STUN_HOST_1", "stun1.zedid.com")
VEXA_SETTING_STRING(cloud_tcp_stun_host_2, "CLOUD_TCP_STUN_HOST_2", "stun2.zedid.com")
VEXA_SETTING_INT(cloud_tcp_stun_port, "CLOUD_TCP_STUN_PORT", 19302)
// At logout the call client waits at most this long (ms) for the call's
// channels to close and for the application's channel reads and writes to
// return before the media engine goes.
VEXA_SETTING_INT(call_release_guard_ms, "CALL_RELEASE_GUARD_MS", 10000)
// Requests to a desktop server: the pause before a channel-options or
// single address-list request is posted (ms), then how long it waits for the
// answer (ms); how long a per-JID address-list request waits (ms).
VEXA_SETTING_INT(cloud_request_prewait_ms, "CLOUD_REQUEST_PREWAIT_MS", 50)
VEXA_SETTING_INT(cloud_info_wait_ms, "CLOUD_INFO_WAIT_MS", 10000)
VEXA_SETTING_INT(cloud_upnp_list_wait_ms, "CLOUD_UPNP_LIST_WAIT_MS", 30000)
// Server mode: the first of the three ports listed with each local adapter
// (nt_set_base_port changes it), and the longest that stopping the answering
// query object at logout waits for its answering task to end (ms).
VEXA_SETTING_INT(cloud_upnp_base_port, "CLOUD_UPNP_BASE_PORT", 6783)
VEXA_SETTING_INT(cloud_upnp_stop_wait_ms, "CLOUD_UPNP_STOP_WAIT_MS", 5000)
// Server mode: whether a login runs gateway discovery (off: the answers list
// the machine's adapters alone).
VEXA_SETTING_BOOL(ssdp_discovery, "SSDP_DISCOVERY", true)
// Server mode, gateway discovery: the SSDP group and port the searches go
// to, and the adapters searched from, as blank- or comma-separated
// "A.B.C.D" or "A.B.C.D/prefix" entries (a reply counts only from the
// adapter's subnet: the prefix given, else the interface's own mask). Empty:
// every IPv4 interface of the host except 127.x. Tests name 127.x adapters
// and a group on 127.0.0.1, so nothing is sent onto a real network.
VEXA_SETTING_STRING(ssdp_group, "SSDP_GROUP", "239.255.255.250")
VEXA_SETTING_INT(ssdp_port, "SSDP_PORT", 1900)
VEXA_SETTING_STRING(ssdp_adapters, "SSDP_ADAPTERS", "")
// Longest wait for replies in one discovery pass (ms), the period of the
// searches (ms) and of the adapter list's refresh (ms).
VEXA_SETTING_INT(ssdp_reply_wait_ms, "SSDP_REPLY_WAIT_MS", 3000)
VEXA_SETTING_INT(ssdp_search_interval_ms, "SSDP_SEARCH_INTERVAL_MS", 30000)
VEXA_SETTING_INT(ssdp_adapter_scan_ms, "SSDP_ADAPTER_SCAN_MS", 10000)
// The port-mapping program (absolute path; never looked up on PATH or in
// the working folder) and the absolute path of the NAT-level file it
// writes. The program runs in that file's folder, where it leaves its
// result; the longest a run may take (ms) before it is ended.
VEXA_SETTING_STRING(cloud_upnp_program, "CLOUD_UPNP_PROGRAM", "/usr/local/bin/zlupnp")
VEXA_SETTING_STRING(cloud_nat_level_file, "CLOUD_NAT_LEVEL_FILE",
                    "/var/local/vexa/zelNatLevel.dat")
VEXA_SETTING_INT(cloud_upnp_program_timeout_ms, "CLOUD_UPNP_PROGRAM_TIMEOUT_MS", 60000)
// A STUN binding over TCP gives up when the connection or the whole answer
// has not come within this long (ms).
VEXA_SETTING_INT(cloud_tcp_stun_timeout_ms, "CLOUD_TCP_STUN_TIMEOUT_MS", 5000)
// The packet test client: the longest wait for the next packet (ms), and
// the pause after each UDP STUN request before that wait (ms).
VEXA_SETTING_INT(cloud_test_client_wait_ms, "CLOUD_TEST_CLIENT_WAIT_MS", 4000)
VEXA_SETTING_INT(cloud_udp_stun_pause_ms, "CLOUD_UDP_STUN_PAUSE_MS", 50)

}  // namespace settings
}  // namespace vexa

#endif  // PLATFORM_SETTINGS_H_
