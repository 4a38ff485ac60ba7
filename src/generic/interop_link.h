// What the generic wrappers take from the interop module orvane.email._lumvic._interop and from
// the stream wrapper: their type objects, the disposable pair and host query, the iterable test
// and the stream converter.
#pragma once

#include "interop/interop_wrappers.h"
#include "interop/stream_wrapper.h"
