// SPDX-License-Identifier: GPL-3.0-or-later
#include "SysUtils.h"

namespace {
std::string::size_type ExtensionStart(const std::string& FileName) {
  const auto Pos = FileName.find_last_of(".:/\\");
  // In "dir.d/name" the last match is the slash, so the result is size(), which substr accepts as
  // an empty tail.
  return Pos != std::string::npos && FileName[Pos] == '.' ? Pos : FileName.size();
}
} // namespace

std::string ExtractFileExt(const std::string& FileName) {
  return FileName.substr(ExtensionStart(FileName));
}

std::string ChangeFileExt(const std::string& FileName, const std::string& Ext) {
  // Ext brings its own dot: "a.wav" with "mp3" gives "amp3".
  return FileName.substr(0, ExtensionStart(FileName)) + Ext;
}

std::string UpperCaseAscii(std::string S) {
  // Bytes of multi-byte UTF-8 characters fall outside a to z and stay unchanged.
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}
