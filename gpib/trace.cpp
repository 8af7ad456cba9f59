#include "gpib/trace.h"

#include <array>
#include <cstdio>
#include <utility>

namespace gpib {
namespace {

struct StatusBit {
  int mask;
  const char* name;
};

// Highest bit first: the order the names appear in a trace line.
constexpr std::array<StatusBit, 16> kStatusBits{{
    {kErr, "ERR"},
    {kTimo, "TIMO"},
    {kEnd, "END"},
    {kSrqi, "SRQI"},
    {kRqs, "RQS"},
    {kSpoll, "SPOLL"},
    {kEvent, "EVENT"},
    {kCmpl, "CMPL"},
    {kLok, "LOK"},
    {kRem, "REM"},
    {kCic, "CIC"},
    {kAtn, "ATN"},
    {kTacs, "TACS"},
    {kLacs, "LACS"},
    {kDtas, "DTAS"},
    {kDcas, "DCAS"},
}};

std::string hex(unsigned value, const char* format) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The bytes a call handed over or received, safe against a null buffer or a
// count outside what the buffer can hold.
std::string_view bytesOf(const void* buffer, long count) {
  if (buffer == nullptr || count <= 0) return {};
  return {static_cast<const char*>(buffer), static_cast<std::size_t>(count)};
}

}  // namespace

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte >= 0x20 && byte <= 0x7E) {
          out += c;
        } else {
          out += hex(byte, "\\x%02X");
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatStatus(int status) {
  const unsigned word = static_cast<unsigned>(status) & 0xFFFFu;
  std::string out = hex(word, "ibsta=0x%04X");
  for (const StatusBit& bit : kStatusBits) {
    if ((word & static_cast<unsigned>(bit.mask)) != 0) {
      out += ' ';
      out += bit.name;
    }
  }
  return out;
}

TracingDriver::TracingDriver(Driver& inner, std::ostream& out)
    : ForwardingDriver(inner), out_(out) {}

void TracingDriver::finish(std::string line) {
  line += ' ';
  line += FormatStatus(inner().ibsta());
  line += '\n';
  out_ << line << std::flush;
}

int TracingDriver::ibfind(const std::string& name) {
  const int ud = inner().ibfind(name);
  finish("ibfind(" + EscapeBytes(name) + ") = " + std::to_string(ud));
  return ud;
}

int TracingDriver::ibconfig(int ud, int option, int value) {
  const int status = inner().ibconfig(ud, option, value);
  finish("ibconfig(" + std::to_string(ud) + ", " + std::to_string(option) + ", " +
         std::to_string(value) + ")");
  return status;
}

int TracingDriver::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  const int ud = inner().ibdev(boardIndex, pad, sad, tmo, eot, eos);
  finish("ibdev(" + std::to_string(boardIndex) + ", " + std::to_string(pad) + ", " +
         std::to_string(sad) + ", " + std::to_string(tmo) + ", " + std::to_string(eot) + ", " +
         hex(static_cast<unsigned>(eos), "0x%04X") + ") = " + std::to_string(ud));
  return ud;
}

int TracingDriver::ibln(int ud, int pad, int sad, short* listen) {
  const int status = inner().ibln(ud, pad, sad, listen);
  finish("ibln(" + std::to_string(ud) + ", " + std::to_string(pad) + ", " + std::to_string(sad) +
         ") listen=" + (listen != nullptr ? std::to_string(*listen) : std::string("null")));
  return status;
}

int TracingDriver::ibonl(int ud, int v) {
  const int status = inner().ibonl(ud, v);
  finish("ibonl(" + std::to_string(ud) + ", " + std::to_string(v) + ")");
  return status;
}

int TracingDriver::ibwrt(int ud, const void* buffer, long count) {
  const int status = inner().ibwrt(ud, buffer, count);
  finish("ibwrt(" + std::to_string(ud) + ", " + EscapeBytes(bytesOf(buffer, count)) + ", " +
         std::to_string(count) + ")");
  return status;
}

int TracingDriver::ibrd(int ud, void* buffer, long count) {
  const int status = inner().ibrd(ud, buffer, count);
  long got = inner().ibcnt();
  if (got > count) got = count;  // never show bytes beyond the buffer
  finish("ibrd(" + std::to_string(ud) + ", " + std::to_string(count) + ") " +
         EscapeBytes(bytesOf(buffer, got)));
  return status;
}

int TracingDriver::ibrsp(int ud, char* spr) {
  const int status = inner().ibrsp(ud, spr);
  finish("ibrsp(" + std::to_string(ud) + ") spr=" +
         (spr != nullptr ? hex(static_cast<unsigned char>(*spr), "0x%02X") : std::string("null")));
  return status;
}

int TracingDriver::ibclr(int ud) {
  const int status = inner().ibclr(ud);
  finish("ibclr(" + std::to_string(ud) + ")");
  return status;
}

int TracingDriver::ibwait(int ud, int mask) {
  const int status = inner().ibwait(ud, mask);
  finish("ibwait(" + std::to_string(ud) + ", " + hex(static_cast<unsigned>(mask), "0x%04X") + ")");
  return status;
}

}  // namespace gpib
