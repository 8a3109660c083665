// SPDX-License-Identifier: MIT
#pragma once
// Forms, with the application object and the error classes that come with
// them, as code written against the platform expects of this header.

#include "platform/vcl/Application.h"
#include "platform/vcl/Form.h"
#include "platform/vcl/SysUtils.h"
