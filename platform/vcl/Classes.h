// SPDX-License-Identifier: MIT
#pragma once
// Objects, owned components and string lists, each declared in its own
// header.

#include "platform/vcl/Component.h"
#include "platform/vcl/Object.h"
#include "platform/vcl/Owner.h"
#include "platform/vcl/Strings.h"
