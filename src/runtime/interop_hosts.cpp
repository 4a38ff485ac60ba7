// The delegate tables of the interop hosts; each host binds its table once, on first use.
#include "interop_hosts.h"

namespace orvane {

namespace {

#define ORVANE_DELEGATE_NAME(name) #name,
#define ORVANE_HOST_SPEC(spec, type, LIST)                              \
    const char* const spec##_names[] = {LIST(ORVANE_DELEGATE_NAME)};    \
    const HostClassSpec spec = {type, spec##_names,                     \
                                static_cast<uint16_t>(sizeof(spec##_names) / sizeof(spec##_names[0]))};

ORVANE_HOST_SPEC(kDisposable, "Orvane.Lumvic.Interop.SiApiDisposable", ORVANE_DISPOSABLE_DELEGATES)
ORVANE_HOST_SPEC(kIter, "Orvane.Lumvic.Interop.SiApiEnumerator", ORVANE_ITER_DELEGATES)
ORVANE_HOST_SPEC(kIterable, "Orvane.Lumvic.Interop.SiApiEnumerable", ORVANE_ITERABLE_DELEGATES)
ORVANE_HOST_SPEC(kICol, "Orvane.Lumvic.Interop.SiApiCntCollection", ORVANE_ICOL_DELEGATES)
ORVANE_HOST_SPEC(kIList, "Orvane.Lumvic.Interop.SiApiCntList", ORVANE_ILIST_DELEGATES)
ORVANE_HOST_SPEC(kArray, "Orvane.Lumvic.Interop.SiApiArray", ORVANE_ARRAY_DELEGATES)
ORVANE_HOST_SPEC(kArrList, "Orvane.Lumvic.Interop.SiApiArrayList", ORVANE_ARRLIST_DELEGATES)
ORVANE_HOST_SPEC(kColBase, "Orvane.Lumvic.Interop.SiApiCollectionBase", ORVANE_COLBASE_DELEGATES)
ORVANE_HOST_SPEC(kRoColBase, "Orvane.Lumvic.Interop.SiApiReadOnlyCollectionBase", ORVANE_COLBASE_DELEGATES)

#undef ORVANE_HOST_SPEC
#undef ORVANE_DELEGATE_NAME

}  // namespace

// Thread-safe first initialisation binds the table; the host lives until process exit.
#define ORVANE_HOST_INSTANCE(Host, spec)                         \
    const HostClass& Host::get_instance() noexcept {             \
        static BoundHost<Host::kDelegateCount> bound(spec);      \
        return bound.host;                                       \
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

#undef ORVANE_HOST_INSTANCE

}  // namespace orvane
