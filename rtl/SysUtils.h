// SPDX-License-Identifier: GPL-3.0-or-later
// Exception classes of the runtime layer. Messages are UTF-8 text.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// Raised by Assign when the source cannot be copied into the target.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

class EStringListError : public Exception {
public:
  using Exception::Exception;
};

class EStreamError : public Exception {
public:
  using Exception::Exception;
};

class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
  // "Impossible de créer le fichier <name>"
  static EFCreateError ForFile(const std::string& FileName) {
    return EFCreateError("Impossible de créer le fichier " + FileName);
  }
};

// File name extensions: the extension runs from the last "." that stands after the last
// "/", "\" and ":" to the end, "." included. UTF-8 never puts these bytes inside a
// multi-byte character, so a byte-wise search is safe.
std::string ExtractFileExt(const std::string& FileName);
// The name with its extension replaced by Ext, or with Ext appended when it has none.
std::string ChangeFileExt(const std::string& FileName, const std::string& Ext);
// Upper-cases the ASCII letters a to z and nothing else.
std::string UpperCaseAscii(std::string S);
