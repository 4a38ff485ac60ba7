// The delegate tables of the interop hosts; each host binds its table once, on first use.
#include "interop/interop_hosts.h"

namespace orvane {

namespace {

#define ORVANE_DELEGATE_NAME(name) #name "\0"
#define ORVANE_HOST_TABLE(table, type, LIST)                \
    const char table##_names[] = LIST(ORVANE_DELEGATE_NAME); \
    const HostClassSpec table = {type, table##_names, delegate_count(table##_names, sizeof(table##_names))};

ORVANE_HOST_TABLE(kDisposable, "Orvane.Lumvic.Interop.SiApiDisposable", ORVANE_DISPOSABLE_DELEGATES)
ORVANE_HOST_TABLE(kIter, "Orvane.Lumvic.Interop.SiApiEnumerator", ORVANE_ITER_DELEGATES)
ORVANE_HOST_TABLE(kIterable, "Orvane.Lumvic.Interop.SiApiEnumerable", ORVANE_ITERABLE_DELEGATES)
ORVANE_HOST_TABLE(kICol, "Orvane.Lumvic.Interop.SiApiCntCollection", ORVANE_ICOL_DELEGATES)
ORVANE_HOST_TABLE(kIList, "Orvane.Lumvic.Interop.SiApiCntList", ORVANE_ILIST_DELEGATES)
ORVANE_HOST_TABLE(kArray, "Orvane.Lumvic.Interop.SiApiArray", ORVANE_ARRAY_DELEGATES)
ORVANE_HOST_TABLE(kArrList, "Orvane.Lumvic.Interop.SiApiArrayList", ORVANE_ARRLIST_DELEGATES)
ORVANE_HOST_TABLE(kColBase, "Orvane.Lumvic.Interop.SiApiCollectionBase", ORVANE_COLBASE_DELEGATES)
ORVANE_HOST_TABLE(kRoColBase, "Orvane.Lumvic.Interop.SiApiReadOnlyCollectionBase", ORVANE_COLBASE_DELEGATES)
ORVANE_HOST_TABLE(kStream, "Orvane.Lumvic.Interop.SiApiStream", ORVANE_STREAM_DELEGATES)

#undef ORVANE_HOST_TABLE
#undef ORVANE_DELEGATE_NAME

}  // namespace

// Thread-safe first initialisation binds the table; the host lives until process exit.
#define ORVANE_HOST_INSTANCE(Host, table)                    \
    const HostClass& Host::get_instance() noexcept {         \
        static BoundHost<Host::kDelegateCount> bound(table); \
        return bound.host;                                   \
    }

ORVANE_HOST_INSTANCE(PyHost_ph_Disposable, kDisposable)
ORVANE_HOST_INSTANCE(PyHost_ph_Iter, kIter)
ORVANE_HOST_INSTANCE(PyHost_ph_Iterable, kIterable)
ORVANE_HOST_INSTANCE(PyHost_ph_ICol, kICol)
ORVANE_HOST_INSTANCE(PyHost_ph_IList, kIList)
ORVANE_HOST_INSTANCE(PyHost_ph_Array, kArray)
ORVANE_HOST_INSTANCE(PyHost_ph_ArrList, kArrList)
ORVANE_HOST_INSTANCE(PyHost_ph_ColBase, kColBase)
ORVANE_HOST_INSTANCE(PyHost_ph_RoColBase, kRoColBase)
ORVANE_HOST_INSTANCE(PyHost_ph_Stream, kStream)

#undef ORVANE_HOST_INSTANCE

}  // namespace orvane
