// ProbeLater: an element of the generic engine whose kind (class) is bound but whose type is not
// available, as the generator writes one while that type is not bound yet. Once every element of
// the package is bound, this keeps the engine's refusals tried: the callback groups of Python
// iterators, lists and sequences, the enumerator type and the List wrapper type, all instantiated
// from the engine's templates as the generated units instantiate them. The row lends the hosts of
// a bound class element, whose .NET side serves any object; its own converters are absent.
#include <Python.h>

#include <cstring>
#include <initializer_list>

#include "generic/pygn_engine.h"
#include "generic/pygn_lists.h"
#include "probe_support.h"

namespace orvane {
namespace {

constexpr int kLater = -1;  // an index that the generated table never uses
constexpr const char* kLender = "B80952C0";

const GnElement* build_row() noexcept;

}  // namespace

template <>
inline const GnElement& gn_row<kLater>() noexcept {
    static const GnElement* row = build_row();
    return *row;
}

namespace {

PyObject* iterable_iter(PyObject* self) noexcept { return gn_iterable_iter(gn_row<kLater>(), self); }

PyTypeObject iter_type = gn_iter_type<kLater>("orvane_test_types.ProbeLaterIter");
PyTypeObject list_type = gn_list_type<kLater>("orvane_test_types.ProbeLaterList", &iterable_iter);
constexpr GnEntries entries = gn_entries<kLater>();

// Null when the lender is not in the catalogue (the extension then refuses to load).
const GnElement* build_row() noexcept {
    for (int i = 0; i < gn_element_count; ++i) {
        if (std::strcmp(gn_elements[i].hash, kLender) != 0) continue;
        static GnElement row = gn_elements[i];
        row.hash = "0000LA7E";
        row.name = "ProbeLater";
        row.available = false;
        row.conv = {};
        for (GnKindRow& k : row.kinds) k.type = nullptr;
        row.kinds[gn_index(GnKind::iter)].type = &iter_type;
        row.kinds[gn_index(GnKind::list)].type = &list_type;
        row.entries = &entries;
        return &row;
    }
    return nullptr;
}

using At = GnAt<kLater>;

PyObject* addresses(std::initializer_list<const void*> fns) noexcept {
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(fns.size()));
    if (!t) return nullptr;
    Py_ssize_t i = 0;
    for (const void* f : fns) {
        PyObject* a = PyLong_FromVoidPtr(const_cast<void*>(f));
        if (!a) {
            Py_DECREF(t);
            return nullptr;
        }
        PyTuple_SET_ITEM(t, i++, a);
    }
    return t;
}

template <typename F>
const void* address(F* f) noexcept {
    return reinterpret_cast<const void*>(f);
}

}  // namespace
}  // namespace orvane

using namespace orvane;

// later_callbacks(): {"pyiter": (next,), "pylist": (7 entries), "pyseq": (3 entries)}, the
// addresses of ProbeLater's callback groups in the order of the generated groups.
PyObject* py_later_callbacks(PyObject*, PyObject*) noexcept {
    return Py_BuildValue("{sNsNsN}", "pyiter", addresses({address(&At::pyiter_next)}), "pylist",
                         addresses({address(&At::pylist_get_item), address(&At::pylist_set_item),
                                    address(&At::pylist_add), address(&At::pylist_insert),
                                    address(&At::pylist_remove), address(&At::pylist_contains),
                                    address(&At::pylist_index_of)}),
                         "pyseq",
                         addresses({address(&At::pyseq_get_item), address(&At::pyseq_contains),
                                    address(&At::pyseq_index_of)}));
}

// Readies ProbeLaterIter and ProbeLaterList and adds them to module; 0 or -1.
int add_unavailable_probe(PyObject* module) noexcept {
    if (!build_row()) {
        PyErr_Format(PyExc_SystemError, "no catalogue element %s to lend ProbeLater its hosts", kLender);
        return -1;
    }
    return add_probe_type(module, "ProbeLaterIter", &iter_type) < 0 ||
                   add_probe_type(module, "ProbeLaterList", &list_type) < 0
               ? -1
               : 0;
}
