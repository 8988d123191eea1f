// The real ostrel binary publishing to real servers on loopback: nginx with
// its RTMP module, FFmpeg's SRT listener; what arrives is read with ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Child.h"
#include "e2e/HeadlessRunFixture.h"
#include "support/FreePort.h"
#include "support/NginxRtmpServer.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"

namespace {
using namespace std::chrono_literals;

// What a command printed on standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// ffprobe's streams of |url| (codec, size, rate, packets read in |seconds|).
std::string ProbeStreams(const std::string& url, int seconds) {
  return Output("timeout 30 ffprobe -v error -rw_timeout 10000000 -read_intervals %+" + std::to_string(seconds) +
                " -count_packets -show_entries stream=codec_name,width,height,sample_rate,nb_read_packets"
                " -show_entries format=format_name -of default=nw=1 '" + url + "'");
}

int Field(const std::string& text, const std::string& codec, const std::string& key) {
  std::smatch m;
  // ffprobe prints each stream's fields in a fixed order after codec_name.
  const std::regex re("codec_name=" + codec + "\\n(?:[a-z_]+=[^\\n]*\\n)*?" + key + "=([0-9]+)");
  return std::regex_search(text, m, re) ? std::stoi(m[1]) : -1;
}

class PublishEndToEnd : public HeadlessRunFixture {
 protected:
  void WriteConfig(const std::string& extra) {
    m_home.write("config.ini", "[config]\nmin_log_level=warning\nFPS=25\nAudioEnable=1\nAudioSample=48000\n"
                               "PrivatePort=" + std::to_string(m_port) + "\n" + extra);
  }

  // The distinct log lines containing |needle| (glog puts a warning into
  // the INFO and the WARNING file).
  std::set<std::string> LogLines(const std::string& needle) {
    std::set<std::string> lines;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(m_home.path() + "/log", ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) lines.insert(line);
    }
    return lines;
  }

  bool WaitLog(const std::string& needle, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (LogLines(needle).empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
};
}  // namespace

// NDI push mode without a runtime: the encoder pair runs for the publisher
// alone, and nginx relays H.264 at the output size and AAC at the rate set.
TEST_F(PublishEndToEnd, RtmpThroughNginxCarriesTheRunsVideoAndSoundForItsWholeLength) {
  NginxRtmpServer nginx;
  if (!nginx.ok()) GTEST_SKIP() << nginx.error();
  PulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.error();
  ASSERT_TRUE(pulse.playTone(440, 30));
  WriteConfig("PushFlowType=0\nPublishUrl=srt://127.0.0.1:1\n");  // --publish overrides the key
  auto ostrel = StartOstrel({"--duration", "30", "--publish", nginx.url("cam")},
                            {"PULSE_SERVER=" + pulse.server()});
  ASSERT_TRUE(WaitRunning(*ostrel)) << ostrel->out() << ostrel->err();
  EXPECT_NE(ostrel->out().find("publishing: rtmp://127.0.0.1:" + std::to_string(nginx.port()) + "/live/***\n"),
            std::string::npos)
      << ostrel->out();
  EXPECT_EQ(ostrel->out().find("/live/cam"), std::string::npos);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string probe = ProbeStreams(nginx.url("cam"), 3);
    EXPECT_EQ(Field(probe, "h264", "width"), 640) << probe << nginx.log();
    EXPECT_EQ(Field(probe, "h264", "height"), 480) << probe;
    EXPECT_EQ(Field(probe, "aac", "sample_rate"), 48000) << probe;
    // About 75 pictures and 140 sound packets in 3 s; the sanitizer build
    // on a shared machine gets slack.
    EXPECT_GT(Field(probe, "h264", "nb_read_packets"), 30) << probe;
    EXPECT_GT(Field(probe, "aac", "nb_read_packets"), 60) << probe;
  }
  ostrel->signal(SIGINT);
  EXPECT_EQ(ostrel->wait(60s), 0) << ostrel->err();
  EXPECT_TRUE(LogLines("is down").empty());
}

// nginx goes away for 5 s: the capture and the private-protocol client go on,
// publication resumes at a key frame, and the outage is one line each way.
TEST_F(PublishEndToEnd, ServerRestartedMidRunIsOneOutageAndTheClientNeverStops) {
  NginxRtmpServer nginx;
  if (!nginx.ok()) GTEST_SKIP() << nginx.error();
  WriteConfig("PushFlowType=1\nAudioEnable=0\nPublishUrl=" + nginx.url("cam") + "\n");
  auto ostrel = StartOstrel({"--duration", "60"});
  ASSERT_TRUE(WaitRunning(*ostrel)) << ostrel->out() << ostrel->err();
  Child client({OSTREL_CLIENT_BIN, "-p", std::to_string(m_port), "-o", m_home.file("stream.ts"), "-d", "16"}, {},
               m_home.file("client.out"), m_home.file("client.err"));
  std::this_thread::sleep_for(3s);
  nginx.stop();
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(nginx.start()) << nginx.error();
  // Retries 1, 2 and 4 s after the loss: back within about 8 s of it.
  ASSERT_TRUE(WaitLog("is up again after", 20s)) << ostrel->err();
  const std::string probe = ProbeStreams(nginx.url("cam"), 2);
  EXPECT_EQ(Field(probe, "h264", "width"), 640) << probe;
  EXPECT_GT(Field(probe, "h264", "nb_read_packets"), 10) << probe;

  ASSERT_EQ(client.wait(60s), 0) << client.err();
  // Every second the client reported, once streaming, had pictures.
  const std::string stats = client.out() + client.err();
  std::regex line(R"(video ([0-9.]+) fps)");
  std::vector<double> fps;
  for (auto it = std::sregex_iterator(stats.begin(), stats.end(), line); it != std::sregex_iterator(); ++it)
    fps.push_back(std::stod((*it)[1]));
  // The stream starts at a key frame: the seconds before it and the partial
  // second it arrives in are left out, and so is the partial last second.
  while (!fps.empty() && fps.front() == 0) fps.erase(fps.begin());
  ASSERT_GE(fps.size(), 12u) << stats;
  fps.erase(fps.begin());
  fps.pop_back();
  EXPECT_GT(*std::min_element(fps.begin(), fps.end()), 5) << stats;

  ostrel->signal(SIGINT);
  EXPECT_EQ(ostrel->wait(60s), 0) << ostrel->err();
  EXPECT_EQ(LogLines("is down").size(), 1u);
  // The console says so too: connected, lost, connected again.
  const std::string out = ostrel->out();
  const size_t first = out.find("ostrel: publishing: connected\n");
  const size_t lost = out.find("ostrel: publishing: connection lost", first);
  ASSERT_NE(lost, std::string::npos) << out;
  EXPECT_NE(out.find("ostrel: publishing: connected\n", lost), std::string::npos) << out;
  const std::set<std::string> ups = LogLines("is up again after");
  ASSERT_EQ(ups.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*ups.begin(), m, std::regex(R"(after a ([0-9.]+) s outage)"))) << *ups.begin();
  EXPECT_GE(std::stod(m[1]), 4.5);
  EXPECT_LT(std::stod(m[1]), 20);
}

TEST_F(PublishEndToEnd, SrtListenerReceivesMpegTsWithH264AndAac) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.error();
  const int srtPort = FreeLoopbackPort();
  const std::string ts = m_home.file("srt.ts");
  Child listener({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                  "srt://127.0.0.1:" + std::to_string(srtPort) + "?mode=listener", "-c", "copy", "-t", "4",
                  "-f", "mpegts", ts},
                 {}, m_home.file("listener.out"), m_home.file("listener.err"));
  WriteConfig("PushFlowType=0\n");
  auto ostrel = StartOstrel({"--duration", "30", "--publish", "srt://127.0.0.1:" + std::to_string(srtPort)},
                            {"PULSE_SERVER=" + pulse.server()});
  ASSERT_TRUE(WaitRunning(*ostrel)) << ostrel->out() << ostrel->err();
  ASSERT_EQ(listener.wait(60s), 0) << listener.err();
  ostrel->signal(SIGINT);
  EXPECT_EQ(ostrel->wait(60s), 0) << ostrel->err();
  const std::string probe = Output("ffprobe -v error -count_packets -show_entries "
                                   "stream=codec_name,width,height,sample_rate,nb_read_packets "
                                   "-show_entries format=format_name -of default=nw=1 '" + ts + "'");
  EXPECT_NE(probe.find("format_name=mpegts"), std::string::npos) << probe;
  EXPECT_EQ(Field(probe, "h264", "width"), 640) << probe;
  EXPECT_EQ(Field(probe, "aac", "sample_rate"), 48000) << probe;
  EXPECT_GT(Field(probe, "h264", "nb_read_packets"), 40) << probe;
  EXPECT_GT(Field(probe, "aac", "nb_read_packets"), 80) << probe;
}

TEST_F(PublishEndToEnd, UnusableAddressOrMjpegFailsTheStartNamingTheKey) {
  struct Case {
    const char* url;
    const char* says;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/live/x", "unknown scheme 'ftp'"},
      {"srt://127.0.0.1", "srt needs a port"},
      {"rtmp://operator:hunter2@127.0.0.1/live", "application/stream"},
  };
  WriteConfig("PushFlowType=0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto ostrel = StartOstrel({"--publish", c.url});
    EXPECT_EQ(ostrel->wait(60s), 1);
    const std::string text = ostrel->out() + ostrel->err();
    EXPECT_NE(text.find("PublishUrl"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("ostrel: running"), std::string::npos) << text;
  }
  WriteConfig("PushFlowType=1\nEncodeType=2\nPublishUrl=rtmp://127.0.0.1:1/live/x\n");
  auto ostrel = StartOstrel({});
  EXPECT_EQ(ostrel->wait(60s), 1);
  const std::string text = ostrel->out() + ostrel->err();
  EXPECT_NE(text.find("PublishUrl"), std::string::npos) << text;
  EXPECT_NE(text.find("H.264"), std::string::npos) << text;
  EXPECT_EQ(text.find("ostrel: running"), std::string::npos) << text;
}
