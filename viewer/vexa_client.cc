/*
 * Drives one session with a remote server at a time. A connect picks the LAN or cloud manager,
 * copies the session size and leaves m_status at kConnecting until session_start moves it to
 * kStarted or session_stop moves it to kStopping. Each connect reads m_status again after its
 * manager returns, so a stop that lands meanwhile turns any result into -1. The managers call back
 * into on_video_init, on_cmd_channel_init and on_audio_init to build the decoders, display and
 * command receiver, and on_close tears these down in a fixed order. UPnP connects may first wait,
 * under m_server_lock, for a probe to report an address through on_xf_handshake_handler.
 */
#include "viewer/vexa_client.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include "media/audio_decoder_sdl.h"
#include "media/video_decoder_h264.h"
#include "media/video_display.h"
#include "media/video_render_gl2.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "runtime/lock_auto_mutex.h"
#include "runtime/upgrade_notice.h"
#include "viewer/control_manager_lan.h"
#include "viewer/control_manager_wan.h"
#include "viewer/input_translation.h"
#include "viewer/ui_bridge.h"

VEXA_FILE_LOGGER("vexa_client")

namespace {

// Status ticks of the process, modulo 60: the control heartbeat goes out
// each time the count comes round.
std::atomic<int> g_tick_count{0};

// Exact byte comparison; both arguments must be non-null and zero-terminated.
bool same_text(const char* a, const char* b) { return strcmp(a, b) == 0; }

}  // namespace

// Both managers are created here and live until the destructor. Each gets this object as its
// handler, and the cloud glue is linked to the WAN manager.
vexa_client::vexa_client()
    : m_lan_manager(nullptr),
      m_wan_manager(nullptr),
      m_xf_cond(nullptr),
      m_xf_target(nullptr),
      m_xf_answered(false),
      m_xf_wait_seconds(static_cast<int32_t>(vexa::settings::xf_wait_seconds())),
      m_heartbeat(false),
      m_video_width(0),
      m_video_height(0),
      m_last_x(0),
      m_last_y(0),
      m_status(kIdle),
      m_input_enabled(1),
      m_use_lan(true),
      m_audio_decoder(nullptr),
      m_thread_number(1),
      m_video_decoder{nullptr, nullptr},
      m_video_display(nullptr),
      m_renderer(nullptr),
      m_cmd_switch(false),
      m_audio_delay_us(0) {
  // A sample rate of -1 marks that no format has been stored; on_audio_init overwrites all four
  // entries only when it gets a nonzero rate.
  m_audio_format[0] = -1;
  m_audio_format[1] = m_audio_format[2] = m_audio_format[3] = 0;
  m_lan_manager = new control_manager_lan();
  m_lan_manager->set_handler(this);
  m_wan_manager = new control_manager_wan();
  m_wan_manager->set_handler(this);
  m_jingle_client.set_handler(this);
  m_jingle_client.set_wan_manager(m_wan_manager);
  // Fills the table that translate_input consults in event_loop.
  load_key_table(m_key_table);
  m_cmd_switch = false;
}

// The display is closed and deleted here, and m_renderer is cleared with it because the renderer
// was taken from the display and is not deleted on its own. The glue's WAN link is cut before the
// WAN manager is freed.
vexa_client::~vexa_client() {
  if (m_video_display != nullptr) {
    m_video_display->close();
    delete m_video_display;
    m_video_display = nullptr;
    m_renderer = nullptr;
  }
  delete m_lan_manager;
  m_lan_manager = nullptr;
  m_jingle_client.set_wan_manager(nullptr);
  delete m_wan_manager;
  m_wan_manager = nullptr;
  delete m_audio_decoder;
  m_audio_decoder = nullptr;
  // Records still listed for probing are owned by the list and freed under m_server_lock.
  lock_auto_mutex guard(m_server_lock);
  for (_server_info* record : m_upnp_servers) delete record;
  m_upnp_servers.clear();
  delete m_xf_cond;
  m_xf_cond = nullptr;
}

void vexa_client::init() {
  m_system_monitor.start();
  m_lan_manager->init_pipe();
}

// Stops the workers but keeps the objects; the destructor frees the managers later.
void vexa_client::client_close() {
  log_print(3, "vexa_client::client_close+");
  m_lan_manager->destroy();
  m_system_monitor.close();
  m_jingle_client.destroy();
  log_print(3, "vexa_client::client_close-");
}

// m_use_lan is set by the most recent connect, so this names the latest session's manager, even
// after that session has closed.
control_manager* vexa_client::current_manager() const {
  if (m_use_lan.load()) return m_lan_manager;
  return m_wan_manager;
}

_server_info* vexa_client::server_info() {
  control_manager* manager = current_manager();
  return manager != nullptr ? manager->server_info() : nullptr;
}

// Takes the values as they are; on_video_init later clamps the thread count and keeps this size
// when the manager's record reports a zero width or height.
void vexa_client::copy_session_size(const _server_info* record) {
  m_thread_number = record->thread_number;
  m_video_width = record->width;
  m_video_height = record->height;
}

// The route flag is set before connect_to_server, so callbacks made during the connect reach this
// manager through current_manager.
int vexa_client::connect_to_lan_server(_server_info* record) {
  int result = -1;
  if (record != nullptr) {
    copy_session_size(record);
    m_status.store(kConnecting);
    m_use_lan.store(true);
    m_lan_manager->set_benchmark(&m_benchmark);
    result = m_lan_manager->connect_to_server(record);
    // Any status other than kConnecting (for example kStopping from session_stop) overrides the
    // manager's result with -1.
    if (m_status.load() != kConnecting) result = -1;
  }
  log_print(3, "vexa_client::connect_to_lan_server- status:%d", result);
  return result;
}

// Before the manager connects, request_info asks the cloud glue about the record's jid.
int vexa_client::connect_to_wwan_server(_server_info* record) {
  log_print(3, "vexa_client::connect_to_wwan_server+");
  int result = -1;
  if (record != nullptr) {
    copy_session_size(record);
    m_wan_manager->set_jingle_client(&m_jingle_client);
    m_use_lan.store(false);
    m_status.store(kConnecting);
    m_wan_manager->set_benchmark(&m_benchmark);
    m_jingle_client.request_info(record->jid);
    result = m_wan_manager->connect_to_server(record);
    // On result 7 (failed), the cloud call begun for this attempt is hung up.
    if (result == 7) m_jingle_client.jingle_hang_up();
    if (m_status.load() != kConnecting) result = -1;
  }
  log_print(3, "vexa_client::connect_to_wwan_server- status:%d", result);
  return result;
}

int vexa_client::connect_to_upnp_server(_server_info* record) {
  if (record == nullptr) return -1;
  log_print(3,
            "vexa_client::connect_to_upnp_server+ host:%s width:%d height:%d port:%d thread:%d "
            "best_resolution:%d",
            record->addr, record->width, record->height, record->port, record->thread_number,
            record->best_resolution);
  copy_session_size(record);
  m_status.store(kConnecting);
  {
    lock_auto_mutex guard(m_server_lock);
    // A fresh condition is made for each connect. on_xf_handshake_handler signals it and on_close
    // broadcasts it, both under m_server_lock, so they see either this condition or null.
    delete m_xf_cond;
    m_xf_cond = new lock_cond();
    // A wait is needed only when a record with the same jid is still listed, meaning its probe has
    // not reported yet.
    bool probing = false;
    for (_server_info* listed : m_upnp_servers)
      if (same_text(listed->jid, record->jid)) probing = true;
    if (probing) {
      m_xf_target = record;
      log_print(3, "vexa_client::connect_to_upnp_server wait XF handshake: <WAIT>");
      // Ends when the probe reports (it unlists its record), when the session
      // is closed, or at the bound.
      time_t deadline = time(nullptr) + m_xf_wait_seconds;
      m_xf_answered = false;
      for (;;) {
        // The list and flags are read again after each wake, because the wake may come from
        // on_close's broadcast or from the bound rather than from the probe.
        bool still = false;
        for (_server_info* listed : m_upnp_servers)
          if (same_text(listed->jid, record->jid)) still = true;
        time_t now = time(nullptr);
        if (m_xf_answered || !still || m_status.load() != kConnecting || now >= deadline) break;
        m_xf_cond->timed_wait(m_server_lock, static_cast<int>(deadline - now));
      }
      log_print(3, "vexa_client::connect_to_upnp_server wait XF handshake: <RESUME>");
    }
    // m_xf_target is cleared under the lock, so a probe report that arrives late no longer writes
    // into the caller's record.
    delete m_xf_cond;
    m_xf_cond = nullptr;
    m_xf_target = nullptr;
  }
  // A stop during the wait ends the connect here: no route is tried.
  if (m_status.load() != kConnecting) {
    log_print(3, "vexa_client::connect_to_upnp_server- status:%d", -1);
    return -1;
  }
  int result;
  // A nonempty address (either given or filled in by the probe) means a direct LAN attempt comes
  // first; with none, only the cloud route is tried.
  if (record->addr[0] != '\0') {
    // On the LAN route the heartbeat and the LAN manager's keepalive are switched on, and this
    // path forces one decoder thread.
    m_heartbeat.store(true);
    m_lan_manager->set_keepalive(true);
    record->thread_number = 1;
    result = connect_to_lan_server(record);
    // Only result 7 falls back to the cloud route; a rejection 1..6 from the server is returned as
    // it is. The heartbeat is switched off for the fallback.
    if (result == 7) {
      log_print(1, "vexa_client::connect_to_upnp_server failed !! Then to try WWAN Connection!");
      m_heartbeat.store(false);
      result = connect_to_wwan_server(record);
    }
  } else {
    m_heartbeat.store(false);
    result = connect_to_wwan_server(record);
  }
  if (m_status.load() != kConnecting) result = -1;
  log_print(3, "vexa_client::connect_to_upnp_server- status:%d", result);
  return result;
}

// Lists the record by uid and takes ownership only when it returns true. On false (null or a
// duplicate uid) nothing is stored, so the record stays the caller's.
bool vexa_client::add_server(_server_info* record) {
  if (record == nullptr) return false;
  lock_auto_mutex guard(m_server_lock);
  for (_server_info* listed : m_upnp_servers)
    if (same_text(listed->uid, record->uid)) return false;
  m_upnp_servers.push_back(record);
  return true;
}

// Matches by jid, unlike add_server, which matches by uid. The reported address and three ports go
// into the waiting connect's record. The reported record is then unlisted and deleted whether or
// not it matched.
void vexa_client::on_xf_handshake_handler(_server_info* record) {
  if (record == nullptr) return;
  lock_auto_mutex guard(m_server_lock);
  if (m_xf_target != nullptr && same_text(m_xf_target->jid, record->jid)) {
    // The whole field is copied and then terminated by force, so a report without a terminating
    // zero still leaves a zero-terminated address.
    memset(m_xf_target->addr, 0, sizeof(m_xf_target->addr));
    memcpy(m_xf_target->addr, record->addr, sizeof(m_xf_target->addr));
    m_xf_target->addr[sizeof(m_xf_target->addr) - 1] = '\0';
    m_xf_target->port = record->port;
    m_xf_target->vport = record->vport;
    m_xf_target->aport = record->aport;
    m_xf_answered = true;
    log_print(3, "vexa_client::on_xf_handshake_handler: <SEND SIGNAL>");
    if (m_xf_cond != nullptr) m_xf_cond->signal();
  }
  // Removal is by pointer. Once the record is gone, the wait loop in connect_to_upnp_server no
  // longer finds the jid and stops.
  m_upnp_servers.remove(record);
  delete record;
}

// Only a connecting session is started; if a stop got in first, the session stays stopped and the
// manager is not started.
void vexa_client::session_start() {
  log_print(3, "vexa_client::session_start+");
  {
    lock_auto_mutex guard(m_session_lock);
    if (m_status.load() == kConnecting) {
      m_status.store(kStarted);
      control_manager* manager = current_manager();
      if (manager != nullptr) manager->start();
      m_session_cond.signal();
    }
  }
  log_print(3, "vexa_client::session_start-");
}

void vexa_client::session_stop(bool abort) {
  log_print(3, "vexa_client::session_stop+ abort:%d", abort ? 1 : 0);
  // The status is set before the managers close, so any connect that checks it afterwards returns
  // -1.
  m_status.store(kStopping);
  m_lan_manager->close(abort);
  m_wan_manager->close(abort);
  on_close();
  log_print(3, "vexa_client::session_stop-");
}

// Teardown order: the cloud call is hung up (on the cloud route only), then the probe wait is
// woken, rings 0 and 1 close, the audio and video decoders close, and rings 2 and 3 close last.
void vexa_client::on_close() {
  lock_auto_mutex session_guard(m_session_lock);
  log_print(3, "vexa_client::on_close+");
  if (!m_use_lan.load()) {
    log_print(3, "vexa_client::on_close jingle_hang_up+");
    m_jingle_client.jingle_hang_up();
    log_print(3, "vexa_client::on_close jingle_hang_up-");
  }
  {
    lock_auto_mutex server_guard(m_server_lock);
    // Wakes a connect waiting for a probe report so that it checks its exit conditions again.
    if (m_xf_cond != nullptr) m_xf_cond->broadcast();
  }
  m_heartbeat.store(false);
  for (int i = 0; i < 2; ++i) {
    m_rings[i].close();
    m_rings[i].clear();
  }
  audio_close();
  video_close();
  log_print(3, "vexa_client::on_close input stream halt");
  for (int i = 2; i < 4; ++i) {
    m_rings[i].close();
    m_rings[i].clear();
  }
  log_print(3, "vexa_client::on_close filter stoped");
  m_cmd_recver.close();
  // The switch is reset, so the next on_cmd_channel_init sends it as off.
  m_cmd_switch = false;
  m_benchmark.clear();
  log_print(3, "vexa_client::on_close-");
}

void vexa_client::audio_close() {
  if (m_audio_decoder == nullptr) return;
  m_audio_decoder->close();
  delete m_audio_decoder;
  m_audio_decoder = nullptr;
}

// The decoders are freed, but the display stays for later sessions; only its session is closed.
void vexa_client::video_close() {
  log_print(3, "vexa_client::video_close+");
  for (int i = 0; i < 2; ++i) {
    if (m_video_decoder[i] == nullptr) continue;
    m_video_decoder[i]->close();
    delete m_video_decoder[i];
    m_video_decoder[i] = nullptr;
    log_print(3, "vexa_client::m_video_decoder[%d] closed", i);
  }
  if (m_video_display != nullptr) {
    m_video_display->session_close();
    log_print(3, "vexa_client::m_video_display session closed");
  }
  log_print(3, "vexa_client::video_close-");
}

void vexa_client::on_disconnect() {
  log_print(3, "vexa_client::on_disconnect+");
  {
    // Wakes anything waiting on the audio format before teardown, since a closed session will
    // report no format.
    lock_auto_mutex guard(m_audio_format_lock);
    m_audio_format_cond.signal();
  }
  on_close();
  // -2 reaches the UI as a connect result with two empty strings.
  notify_connect_result(-2, nullptr);
  log_print(3, "vexa_client::on_disconnect-");
}

void vexa_client::on_video_init() {
  log_print(3, "vexa_client::on_video_init+");
  control_manager* manager = current_manager();
  _server_info* record = manager->server_info();
  m_thread_number = record->thread_number;
  // Example: a record with thread_number 4 gives 2 decoders, and one with 0 gives 1.
  if (m_thread_number < 1) m_thread_number = 1;
  if (m_thread_number > 2) m_thread_number = 2;
  // A zero width or height keeps the size copied at connect time.
  if (record->width != 0 && record->height != 0) {
    m_video_width = record->width;
    m_video_height = record->height;
  }
  m_audio_delay_us = 0;
  log_print(3, "vexa_client::on_video_init thread_number:%d video_width:%d video_height:%d",
            m_thread_number, m_video_width, m_video_height);
  m_benchmark.set_flags(record->av_sync != 0, record->cmd_channel != 0);
  // The display and renderer are built on the first session only and reused afterwards; only that
  // first call starts the display.
  bool first = m_video_display == nullptr;
  if (first) {
    m_video_display = new video_display(m_thread_number);
    m_renderer = m_video_display->get_render();
  }
  // The display learns the session's bands, and each decoder its handler,
  // before a decoder thread runs: a decoder drops a picture it finishes
  // without a handler, and a server may send its only picture at once.
  m_video_display->set_video(m_video_width, m_video_height, m_thread_number);
  for (int i = 0; i < m_thread_number; ++i) {
    video_decoder_h264* decoder = new video_decoder_h264();
    decoder->set_thread_index(i);
    // Only decoder 0 reports to the statistics collector.
    if (i == 0) decoder->set_benchmark(&m_benchmark);
    decoder->set_manager(manager);
    decoder->init(m_video_width, m_video_height);
    decoder->set_handler(m_video_display);
    decoder->set_filter(nullptr);
    decoder->start();
    m_video_decoder[i] = decoder;
  }
  if (first) m_video_display->start();
  log_print(3, "vexa_client::on_video_init-");
}

// The receiver is wired to the current manager and the collector on every session. It is started
// only when the server record offers a command channel; in that case a LAN session first requests
// rate 25, 25, and the stored switch state is sent again.
void vexa_client::on_cmd_channel_init() {
  log_print(3, "vexa_client::on_cmd_channel_init+");
  control_manager* manager = current_manager();
  m_cmd_recver.set_manager(manager);
  m_benchmark.set_recver(&m_cmd_recver);
  m_cmd_recver.set_benchmark(&m_benchmark);
  if (manager->server_info()->cmd_channel) {
    if (m_use_lan.load()) m_lan_manager->send_cmd_frame_rate(25, 25);
    set_cmd_switch(m_cmd_switch);
    m_cmd_recver.start();
  }
  log_print(3, "vexa_client::on_cmd_channel_init-");
}

// The state is stored even when there is no manager, so a later session can resend it.
void vexa_client::set_cmd_switch(bool on) {
  m_cmd_switch = on;
  control_manager* manager = current_manager();
  if (manager != nullptr) manager->send_cmd_switch(on);
}

// A sample rate of 0 means no audio: nothing is stored or signalled, and no decoder is made.
void vexa_client::on_audio_init(int sample_rate, int bits_per_sample, int frame_size,
                                int channels) {
  lock_auto_mutex guard(m_audio_format_lock);
  log_print(3, "vexa_client::on_audio_init+");
  if (sample_rate == 0) {
    log_print(3, "vexa_client::on_audio_init+ no audio");
    return;
  }
  m_audio_format[0] = sample_rate;
  m_audio_format[1] = bits_per_sample;
  m_audio_format[2] = frame_size;
  m_audio_format[3] = channels;
  m_audio_format_cond.signal();
  m_audio_decoder = new audio_decoder_SDL();
  log_print(3, "vexa_client::init_audio will use SDL");
  m_audio_decoder->set_manager(current_manager());
  // The decoder is started only if init succeeds; a decoder whose init failed stays in
  // m_audio_decoder until audio_close frees it.
  if (m_audio_decoder->init(sample_rate, bits_per_sample, frame_size, channels))
    m_audio_decoder->start();
  log_print(3, "vexa_client::on_audio_init-");
}

void vexa_client::open_display_session() {
  if (m_video_display != nullptr) m_video_display->session_open();
}

// Before the first on_video_init there is no display, so the size is dropped rather than stored.
void vexa_client::video_set_surface_info(int width, int height) {
  log_print(3, "vexa_client::video_set_surface_info+ width:%d height:%d", width, height);
  if (m_video_display != nullptr) {
    m_video_display->set_surface(width, height);
    m_renderer->set_surface(width, height);
  }
  log_print(3, "vexa_client::video_set_surface_info-");
}

// Clears the pending notice and asks for the stream at once only when the display session is
// already open.
void vexa_client::ignore_server_ver_continue() {
  log_print(3, "vexa_client::gnore_server_ver_continue+");
  g_upgrade_pending.store(false);
  if (m_video_display != nullptr && m_video_display->is_session_open())
    m_video_display->notify_start_stream();
  log_print(3, "vexa_client::gnore_server_ver_continue-");
}

void vexa_client::start_statistics() {
  m_benchmark.set_print(true);
  // The collector is given a manager only on the LAN route.
  if (m_use_lan.load()) m_benchmark.set_manager(m_lan_manager);
  m_benchmark.start();
}

void vexa_client::status_tick(int period_ms) {
  _server_info* record = server_info();
  // On the cloud route, the call's channel types become the statistics text, for example "V:x A:y
  // R:z", or five fields when both command and data channels exist. Each string is freed with
  // delete[], and a null string prints as (null).
  if (!m_use_lan.load() && record != nullptr) {
    char* video = m_jingle_client.get_connection_type(1);
    char* audio = m_jingle_client.get_connection_type(2);
    char* control = m_jingle_client.get_connection_type(0);
    char text[64];
    if (record->cmd_channel && record->data_channel) {
      char* command = m_jingle_client.get_connection_type(3);
      char* data = m_jingle_client.get_connection_type(4);
      snprintf(text, sizeof(text), "V:%s A:%s C:%s D:%s R:%s", video ? video : "(null)",
               audio ? audio : "(null)", command ? command : "(null)", data ? data : "(null)",
               control ? control : "(null)");
      delete[] command;
      delete[] data;
    } else {
      snprintf(text, sizeof(text), "V:%s A:%s R:%s", video ? video : "(null)",
               audio ? audio : "(null)", control ? control : "(null)");
    }
    m_benchmark.set_channel_text(text);
    delete[] video;
    delete[] audio;
    delete[] control;
  }
  // Example: the tick after 59 wraps the count to 0, so the heartbeat goes out once every 60
  // ticks, and only while m_heartbeat is on.
  int count = (g_tick_count.load() + 1) % 60;
  g_tick_count.store(count);
  if (count == 0 && m_heartbeat.load()) send_control_heartbeat();
  m_benchmark.tick(period_ms, false);
}

// Type 2 with zero parameters, 12 bytes, send kind 1. m_heartbeat is checked again because
// on_close may have cleared it. The log line is written even when nothing is sent.
void vexa_client::send_control_heartbeat() {
  control_msg msg;
  msg.type = 2;
  msg.wparam = 0;
  msg.lparam = 0;
  if (m_heartbeat.load() && m_lan_manager != nullptr) m_lan_manager->send_control_msg(1, &msg, 12);
  log_print(3, "vexa_client::send_control_heartbeat msg.type:0x%02x msg.wparam:0x%x msg.lparam:0x%x",
            msg.type, msg.wparam, msg.lparam);
}

// m_input_enabled keeps its initial 1, since nothing in this class changes it.
bool vexa_client::input_ready() const {
  return m_input_enabled == 1 && m_video_display != nullptr &&
         m_video_display->is_session_open() && m_renderer != nullptr;
}

void vexa_client::event_loop(int x, int y, int kind, float extra) {
  log_print(3, "vexa_client::event_loop+ x1:%d y1:%d flag:%d", x, y, kind);
  if (!input_ready()) return;
  int dx = 0, dy = 0;
  // Only kinds that carry a position are mapped into video coordinates; for the other kinds dx and
  // dy stay 0.
  if (input_kind_maps_position(kind)) {
    float vx = 0, vy = 0;
    m_renderer->screen_to_video(static_cast<float>(x), static_cast<float>(y), &vx, &vy);
    dx = static_cast<int>(vx);
    dy = static_cast<int>(vy);
    // Only points inside the video, from 0 to the width and height inclusive, are remembered for
    // keyboard_shift. Example: in a 1280 x 720 video a point mapped to (1300, 10) is still sent
    // but not remembered.
    if (vx >= 0 && vy >= 0 && vx <= m_video_width && vy <= m_video_height) {
      m_last_x = static_cast<float>(dx);
      m_last_y = static_cast<float>(dy);
    }
    log_print(3, "vexa_client::event_loop x2:%d y2:%d", dx, dy);
  }
  input_command command = translate_input(x, y, kind, extra, dx, dy, m_key_table);
  control_manager* manager = current_manager();
  switch (command.action) {
    case input_command::send: {
      if (manager == nullptr) break;
      control_msg msg;
      msg.type = command.type;
      msg.wparam = command.wparam;
      msg.lparam = command.lparam;
      manager->send_control_msg(command.send_kind, &msg, 12);
      break;
    }
    case input_command::pan:
      log_print(3, "Pan x is %d, y is %d", x, y);
      m_renderer->pan(static_cast<float>(x), static_cast<float>(y));
      break;
    case input_command::zoom:
      log_print(3, "Zooming x is %d, y is %d, ui scale is %f", x, y, extra);
      m_renderer->zoom(static_cast<float>(x), static_cast<float>(y), command.zoom_factor);
      break;
    case input_command::switch_screen:
      if (manager != nullptr) manager->set_switch_request(2);
      break;
    case input_command::keyboard_shift:
      // A nonzero x means the keyboard is shown with height y; zero means hidden, with height 0.
      keyboard_shift(x != 0, x != 0 ? y : 0);
      break;
    case input_command::surface:
      video_set_surface_info(x, y);
      break;
    case input_command::none:
      break;
  }
}

// Maps the last remembered video point back to the screen and passes its y to set_edge_y together
// with the keyboard state.
void vexa_client::keyboard_shift(bool shown, int height) {
  float sx = 0, sy = 0;
  m_renderer->video_to_screen(m_last_x, m_last_y, &sx, &sy);
  m_renderer->set_edge_y(shown, static_cast<float>(height), sy);
}

void vexa_client::on_notify(int event) {
  if (event == 0) {
    // The acknowledgement always goes to the LAN manager, whatever the route.
    m_lan_manager->send_video_ack();
  } else if (event == 1) {
    // Audio pacing against the first ring's fill; nothing fills the ring,
    // so the delay stays at 0.
    int filled = 0;
    if (filled > 20) m_audio_delay_us += 20000;
    else if (filled == 0) m_audio_delay_us = 0;
    else if (filled <= 9) m_audio_delay_us -= 10000;
    // Keeps the delay between 0 and 200000 microseconds before any sleep.
    if (m_audio_delay_us < 0) m_audio_delay_us = 0;
    if (m_audio_delay_us > 200000) m_audio_delay_us = 200000;
    if (m_audio_delay_us > 0) usleep(m_audio_delay_us);
  } else {
    log_print(1, "vexa_client::on_notify un-supported event");
  }
}

int vexa_client::login_state(bool wait) { return m_jingle_client.get_login_status(wait); }

// The WAN manager is told to skip its login wait before the glue starts and sends its login
// request; the LAN manager is linked to the glue afterwards.
void vexa_client::jingle_login(const char* account, const char* password) {
  log_print(3, "vexa_client::jingle_login+");
  log_print(3, "vexa_client::name=<%s>", account != nullptr ? account : "");
  m_jingle_client.init(account, password);
  m_wan_manager->set_skip_login_wait(true);
  m_jingle_client.jingle_init();
  m_jingle_client.service_login_request();
  m_jingle_client.set_lan_manager(m_lan_manager);
  log_print(3, "vexa_client::jingle_login-");
}

void vexa_client::jingle_logout() {
  log_print(3, "vexa_client::jingle_logout+");
  m_jingle_client.jingle_logout();
  log_print(3, "vexa_client::jingle_logout-");
}

void vexa_client::jingle_set_feature(uint8_t a, uint8_t b, const char* text) {
  log_print(3, "vexa_client::jingle_set_feature+");
  m_jingle_client.set_features(a, b);
  m_jingle_client.set_server_list_buffer(text);
  log_print(3, "vexa_client::jingle_set_feature-");
}

void vexa_client::jingle_enable_st_listen(bool on) {
  log_print(3, "vexa_client::jingle_enable_st_listen+");
  m_jingle_client.enable_st_listen(on);
  log_print(3, "vexa_client::jingle_enable_st_listen-");
}

void vexa_client::cancel_wait() { m_jingle_client.cancel_channel_wait(); }

// Both managers are told, since either one may be connecting.
void vexa_client::abort_connect() {
  m_lan_manager->abort_connect();
  m_wan_manager->abort_connect();
}

void vexa_client::allow_connect() {
  m_lan_manager->allow_connect();
  m_wan_manager->allow_connect();
}
