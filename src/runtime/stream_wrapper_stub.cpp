// Until the stream types land, the interop module registers none.
#include "stream_wrapper.h"

namespace orvane {

int wrpPye_add_stream_types(PyObject*) { return 0; }

}  // namespace orvane
