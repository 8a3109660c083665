// SPDX-License-Identifier: MIT
#pragma once
// The platform's error classes and OleCheck, each declared in its own header.

#include "platform/vcl/Exception.h"
#include "platform/vcl/OleCheck.h"
#include "platform/vcl/OleError.h"
#include "platform/vcl/OleException.h"
#include "platform/vcl/OleSysError.h"
