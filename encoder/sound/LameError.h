// SPDX-License-Identifier: GPL-3.0-or-later
// The exception the conversion run raises: a short English message and nothing else.
#pragma once

#include "SysUtils.h"

class ELameError : public Exception {
public:
  using Exception::Exception;
};
