#pragma once
// What an output names, told before anything is opened: a file, standard
// output, or a stream FFmpeg sends to (rtmp://, srt://, udp://, rist://,
// http://, ...), and the container that goes with it.

#include <string>

namespace vordic::host {

// The scheme of a URL such as "udp://HOST:PORT" or "pipe:1"; empty for a
// plain path, "-" and a "file:" name.
std::string OutputScheme(const std::string& output);

// The container for output. A format given by name must be one FFmpeg has;
// otherwise a stream's comes from its scheme (FLV for RTMP, MPEG-TS for SRT,
// UDP and RIST) or the extension of its path, and a file's from its
// extension (empty when that names none: the writer says why). False, with
// why, for a URL FFmpeg cannot send to, one without the host, port or
// application its scheme needs, and a stream whose container cannot be told.
bool ResolveOutputFormat(const std::string& output, const std::string& given, std::string* format, std::string* why);

// Whether output is sent over a network as it is made (RTMP, SRT, UDP,
// RIST, TCP, HTTP, RTP, RTSP), where a player is waiting for it.
bool IsLiveOutput(const std::string& output);

// Whether the muxer of this name writes the one file it is given (not an
// image sequence, a playlist with segments or a device).
bool WritesOneFile(const std::string& format);

// Whether the muxer of this name, or the protocol output is sent over (with
// those it is carried on, such as TCP under RTMP), knows an option key.
bool MuxerHasOption(const std::string& format, const std::string& key);
bool ProtocolHasOption(const std::string& output, const std::string& key);

}  // namespace vordic::host
