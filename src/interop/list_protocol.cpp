// The list protocol over a .NET list: index normalisation, slices, concatenation, repetition,
// extension and the list methods, decided here; .NET only carries out single operations.
//
// Every index, count and step crosses to .NET as a 32-bit integer. Values beyond that range are
// never narrowed: an index that cannot be in range is out of range, positions and bounds are
// clamped the way CPython clamps them, and sizes that a .NET list cannot hold fail as memory errors.
#include "interop/list_protocol.h"

#include <climits>

#include "runtime/clr_object.h"
#include "interop/interop_wrappers.h"
#include "runtime/scalar_conv.h"

namespace orvane {

// ---- slice helpers -------------------------------------------------------------------------------

namespace {

// CPython's _PyEval_SliceIndex: None keeps the default; an index is clamped to the index range.
bool slice_index(PyObject* v, Py_ssize_t* out) noexcept {
    if (v == Py_None) return true;
    if (!PyIndex_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "slice indices must be integers or None or have an __index__ method");
        return false;
    }
    Py_ssize_t x = PyNumber_AsSsize_t(v, nullptr);
    if (x == -1 && PyErr_Occurred()) return false;
    *out = x;
    return true;
}

}  // namespace

int PyShlSlice_Unpack35(PyObject* slice, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step) noexcept {
    PySliceObject* s = reinterpret_cast<PySliceObject*>(slice);
    *step = 1;
    if (!slice_index(s->step, step)) return -1;
    if (*step == 0) {
        PyErr_SetString(PyExc_ValueError, "slice step cannot be zero");
        return -1;
    }
    // -step must be representable for the reversed walk.
    if (*step < -PY_SSIZE_T_MAX) *step = -PY_SSIZE_T_MAX;
    *start = *step < 0 ? PY_SSIZE_T_MAX : 0;
    if (!slice_index(s->start, start)) return -1;
    *stop = *step < 0 ? PY_SSIZE_T_MIN : PY_SSIZE_T_MAX;
    if (!slice_index(s->stop, stop)) return -1;
    return 0;
}

Py_ssize_t PyShlSlice_AdjustIndices35(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop,
                                      Py_ssize_t step) noexcept {
    auto adjust = [length, step](Py_ssize_t* v) {
        if (*v < 0) {
            *v += length;
            if (*v < 0) *v = step < 0 ? -1 : 0;
        } else if (*v >= length) {
            *v = step < 0 ? length - 1 : length;
        }
    };
    adjust(start);
    adjust(stop);
    if (step < 0) return *stop < *start ? (*start - *stop - 1) / -step + 1 : 0;
    return *start < *stop ? (*stop - *start - 1) / step + 1 : 0;
}

// ---- helpers -------------------------------------------------------------------------------------

namespace {

bool fits_int32(Py_ssize_t v) noexcept { return v >= INT32_MIN && v <= INT32_MAX; }

// Positions and bounds that CPython clamps to the list keep their meaning when saturated.
int32_t saturated(Py_ssize_t v) noexcept {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// A step beyond 32 bits leaves at most one item in the slice, for which any step is the same; its
// negation stays representable.
int32_t saturated_step(Py_ssize_t step) noexcept {
    return step < -INT32_MAX ? -INT32_MAX : step > INT32_MAX ? INT32_MAX : static_cast<int32_t>(step);
}

PyObject* index_error() noexcept {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
}

int refuse_removal() noexcept {
    PyErr_SetString(PyExc_ValueError, "elements removing not supported");
    return -1;
}

bool failed() noexcept { return PyErr_Occurred() != nullptr; }

// A .NET-backed wrapper of this module or of a family module, as {kind, handle}.
bool net_backed(PyObject* o, VariantArg* out) noexcept {
    int32_t kind;
    if (fn_is_this_module_clr_instance(o, &kind)) {
        out->kind = kind;
        out->value = clr_handle(o);
        return true;
    }
    return fn_conv_py_obj_to_clr_gen_not_null_handle(o, out) == 1;
}

bool is_sized_sequence(PyObject* o) noexcept { return PySequence_Check(o) && PyShlObject_HasLength(o); }

// Reads the L items of a kind without item access, in iteration order: exactly L must come.
bool iterate_items(PyObject* self, PyObject* list, Py_ssize_t length) noexcept {
    PyObject* it = PyObject_GetIter(self);
    if (!it) {
        if (!failed()) PyErr_SetString(PyExc_ValueError, "the collection was modified during the operation");
        return false;
    }
    Py_ssize_t i = 0;
    bool more = false;  // an item beyond the length
    for (PyObject* item; (item = PyIter_Next(it));) {
        if (i == length) {
            Py_DECREF(item);
            more = true;
            break;
        }
        PyList_SET_ITEM(list, i++, item);
    }
    Py_DECREF(it);
    if (failed()) return false;  // the iterator's own error says more than a count
    if (i != length || more) {
        PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
        return false;
    }
    return true;
}

// Reads the L .NET items into the first L slots of list; false with an error set.
bool read_items(const ListOps& k, PyObject* self, PyObject* list, Py_ssize_t length) noexcept {
    if (!k.get_item_nocheck) return iterate_items(self, list, length);
    void* h = clr_handle(self);
    for (Py_ssize_t i = 0; i < length; ++i) {
        PyObject* item = k.get_item_nocheck(h, static_cast<int32_t>(i));
        if (!item || failed()) {  // no further call with an error pending
            Py_XDECREF(item);
            return false;
        }
        PyList_SET_ITEM(list, i, item);
    }
    return true;
}

// Converts value and stores it at index with the no-check delegate; false with an error set.
// Every element record starts empty: a null handle, a zero value.
bool store(const ListOps& k, void* h, Py_ssize_t index, PyObject* value) noexcept {
    ListValue v;
    if (!k.to_clr(value, &v)) return false;
    k.set_item_nocheck(h, static_cast<int32_t>(index), &v.value);
    return !failed();
}

// Stores items 0 to n-1 of seq at start, start + step, ...; the items read are held during the call.
int store_items(const ListOps& k, PyObject* self, PyObject* seq, Py_ssize_t start, Py_ssize_t step,
                Py_ssize_t n) noexcept {
    void* h = clr_handle(self);
    for (Py_ssize_t j = 0; j < n; ++j) {
        PyObject* item = PySequence_GetItem(seq, j);
        if (!item) return -1;
        bool ok = store(k, h, start + j * step, item);
        Py_DECREF(item);
        if (!ok) return -1;
    }
    return 0;
}

// A Python list of the first n items of seq.
PyObject* snapshot(PyObject* seq, Py_ssize_t n) noexcept {
    PyObject* list = PyList_New(n);
    for (Py_ssize_t i = 0; list && i < n; ++i) {
        PyObject* item = PySequence_GetItem(seq, i);
        if (!item)
            Py_CLEAR(list);
        else
            PyList_SET_ITEM(list, i, item);
    }
    return list;
}

bool append_item(const ListOps& k, void* h, PyObject* value) noexcept {
    ListValue v;
    if (!k.to_clr(value, &v)) return false;
    k.add(h, &v.value);
    return !failed();
}

// Announces m incoming items to a kind that takes a capacity hint.
bool announce(const ListOps& k, void* h, Py_ssize_t m) noexcept {
    if (!k.ensure_capacity) return true;
    if (m > INT32_MAX) {  // more than a .NET list can hold
        PyErr_NoMemory();
        return false;
    }
    k.ensure_capacity(h, static_cast<int32_t>(m));
    return !failed();
}

struct Slice {
    Py_ssize_t start, stop, step, length;
};

bool adjusted_slice(PyObject* key, Py_ssize_t length, Slice* s) noexcept {
    if (PyShlSlice_Unpack35(key, &s->start, &s->stop, &s->step) < 0) return false;
    s->length = PyShlSlice_AdjustIndices35(length, &s->start, &s->stop, s->step);
    return true;
}

PyObject* slice_read(const ListOps& k, PyObject* self, const Slice& s) noexcept {
    if (s.length <= 0) return PyList_New(0);
    PyObject* list = PyList_New(s.length);
    if (!list) return nullptr;
    void* h = clr_handle(self);
    for (Py_ssize_t j = 0; j < s.length; ++j) {
        PyObject* item = k.get_item_nocheck(h, static_cast<int32_t>(s.start + j * s.step));
        // Nothing without an error is a fault of the collection, never an item.
        if (!item && !PyErr_Occurred())
            PyErr_Format(PyExc_SystemError, "the collection gave no item at position %zd", s.start + j * s.step);
        if (!item || failed()) {
            Py_XDECREF(item);
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, j, item);
    }
    return list;
}

int size_mismatch(Py_ssize_t m, Py_ssize_t n) noexcept {
    PyErr_Format(PyExc_ValueError, "attempt to assign sequence of size %zd to extended slice of size %zd", m, n);
    return -1;
}

// A slice assignment never changes the length: v must have exactly as many items as the slice.
int slice_assign(const ListOps& k, PyObject* self, const Slice& s, PyObject* v) noexcept {
    if (PyTuple_CheckExact(v) || PyList_CheckExact(v)) {
        if (Py_SIZE(v) != s.length) return size_mismatch(Py_SIZE(v), s.length);
        return store_items(k, self, v, s.start, s.step, s.length);
    }
    if (!is_sized_sequence(v)) {
        PyErr_SetString(PyExc_TypeError, "must assign iterable to extended slice");
        return -1;
    }
    Py_ssize_t m = PyObject_Size(v);
    if (m < 0) return -1;
    if (m != s.length) return size_mismatch(m, s.length);
    VariantArg other;
    if (!net_backed(v, &other)) return store_items(k, self, v, s.start, s.step, m);
    int32_t r = k.set_items(clr_handle(self), &other, static_cast<int32_t>(s.start), static_cast<int32_t>(m),
                            saturated_step(s.step));
    if (failed()) return -1;
    if (r == 1) return 0;
    // v may be this very list (l[::-1] = l): read it whole before the first store changes it.
    PyObject* items = snapshot(v, m);
    if (!items) return -1;
    int rc = store_items(k, self, items, s.start, s.step, m);
    Py_DECREF(items);
    return rc;
}

// .NET receives the highest index of the slice and a negative step, so that it removes from the
// top down; a kind with contiguous deletion receives a step-1 slice as its lowest index instead.
int slice_delete(const ListOps& k, PyObject* self, Slice s) noexcept {
    if (!k.remove_items) return refuse_removal();
    if (s.step > 0) {
        s.start += (s.length - 1) * s.step;
        s.step = -s.step;
    }
    if (k.contiguous_deletion && s.step == -1) s.start -= s.length - 1;
    if (s.start < 0) s.start = 0;
    k.remove_items(clr_handle(self), static_cast<int32_t>(s.start), static_cast<int32_t>(s.length),
                   saturated_step(s.step));
    return failed() ? -1 : 0;
}

// Index normalisation: the key as an index (IndexError beyond the index range), the length added
// once to a negative index.
bool normalised_index(PyObject* key, Py_ssize_t length, Py_ssize_t* index) noexcept {
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) return false;
    *index = i < 0 ? i + length : i;
    return true;
}

PyObject* bad_key(PyObject* key) noexcept {
    return PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s", Py_TYPE(key)->tp_name);
}

}  // namespace

// ---- slots ---------------------------------------------------------------------------------------

int fn_conv_py_to_list_variant(PyObject* o, ListValue* out) noexcept {
    return fn_conv_py_variant_to_clr_variant(o, &out->value);
}

Py_ssize_t fn_checked_clr_count(int32_t count) noexcept {
    if (count >= 0) return count;
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a .NET collection reported a negative count");
    return -1;
}

// As CPython does: a size that would overflow is more than memory can hold.
PyObject* fn_new_list(Py_ssize_t a, Py_ssize_t b) noexcept {
    if (a > PY_SSIZE_T_MAX - b) return PyErr_NoMemory();
    return PyList_New(a + b);
}

PyObject* fn_new_repeated_list(Py_ssize_t n, Py_ssize_t k) noexcept {
    if (n > 0 && k > PY_SSIZE_T_MAX / n) return PyErr_NoMemory();
    return PyList_New(n * k);
}

Py_ssize_t list_length(const ListOps& k, PyObject* self) noexcept {
    return fn_checked_clr_count(k.length(clr_handle(self)));
}

PyObject* list_item(const ListOps& k, PyObject* self, Py_ssize_t index) noexcept {
    if (!fits_int32(index)) return index_error();  // never in range of a .NET list
    PyObject* out = nullptr;
    int32_t status = k.get_item(clr_handle(self), static_cast<int32_t>(index), &out);
    if (status == 0) return out;
    return status == 2 ? index_error() : nullptr;
}

int list_ass_item(const ListOps& k, PyObject* self, Py_ssize_t index, PyObject* value) noexcept {
    if (!value && !k.remove_at) return refuse_removal();
    if (!fits_int32(index)) {
        index_error();
        return -1;
    }
    void* h = clr_handle(self);
    int32_t i = static_cast<int32_t>(index), status;
    if (value) {
        ListValue v;
        if (!k.to_clr(value, &v)) return -1;
        status = k.set_item(h, i, &v.value);
    } else {
        status = k.remove_at(h, i);
    }
    if (status == 0) return 0;
    if (status == 2) index_error();
    return -1;
}

PyObject* list_subscript(const ListOps& k, PyObject* self, PyObject* key) noexcept {
    Py_ssize_t length = list_length(k, self);
    if (length < 0) return nullptr;
    if (PyIndex_Check(key)) {
        Py_ssize_t i;
        return normalised_index(key, length, &i) ? list_item(k, self, i) : nullptr;
    }
    if (PySlice_Check(key)) {
        Slice s;
        return adjusted_slice(key, length, &s) ? slice_read(k, self, s) : nullptr;
    }
    return bad_key(key);
}

int list_ass_subscript(const ListOps& k, PyObject* self, PyObject* key, PyObject* value) noexcept {
    Py_ssize_t length = list_length(k, self);
    if (length < 0) return -1;
    if (PyIndex_Check(key)) {
        Py_ssize_t i;
        return normalised_index(key, length, &i) ? list_ass_item(k, self, i, value) : -1;
    }
    if (PySlice_Check(key)) {
        Slice s;
        if (!adjusted_slice(key, length, &s)) return -1;
        return value ? slice_assign(k, self, s, value) : slice_delete(k, self, s);
    }
    bad_key(key);
    return -1;
}

int list_contains(const ListOps& k, PyObject* self, PyObject* value) noexcept {
    ListValue v;
    if (!k.to_clr(value, &v)) return -1;
    int32_t r = k.contains(clr_handle(self), &v.value);
    return failed() ? -1 : r != 0;
}

PyObject* list_concat(const ListOps& k, PyObject* self, PyObject* other) noexcept {
    Py_ssize_t length = list_length(k, self);
    if (length < 0) return nullptr;
    PyObject* list;
    if (PyTuple_CheckExact(other) || PyList_CheckExact(other)) {
        // Copied before .NET runs, so that the count read stays the count copied.
        Py_ssize_t m = Py_SIZE(other);
        list = fn_new_list(length, m);
        if (!list) return nullptr;
        PyObject** items = PySequence_Fast_ITEMS(other);
        for (Py_ssize_t i = 0; i < m; ++i) {
            Py_INCREF(items[i]);
            PyList_SET_ITEM(list, length + i, items[i]);
        }
        if (read_items(k, self, list, length)) return list;
    } else if (is_sized_sequence(other)) {
        Py_ssize_t m = PyObject_Size(other);
        if (m < 0) return nullptr;
        list = fn_new_list(length, m);
        if (!list) return nullptr;
        if (read_items(k, self, list, length)) {
            Py_ssize_t i = 0;
            for (PyObject* item; i < m && (item = PySequence_GetItem(other, i)); ++i)
                PyList_SET_ITEM(list, length + i, item);
            if (i == m) return list;
        }
    } else {
        if (!PyShlObject_HasIter(other)) {
            PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
            return nullptr;
        }
        list = fn_new_list(length, 0);
        if (!list) return nullptr;
        if (read_items(k, self, list, length)) {
            PyObject* it = PyObject_GetIter(other);
            if (!it && !failed()) PyErr_SetString(PyExc_ValueError, "argument must be iterable");
            if (it) {
                int rc = 0;
                for (PyObject* item; rc == 0 && (item = PyIter_Next(it));) {
                    rc = PyList_Append(list, item);
                    Py_DECREF(item);
                }
                Py_DECREF(it);
                if (rc == 0 && !failed()) return list;
            }
        }
    }
    Py_DECREF(list);
    return nullptr;
}

// Each .NET item is read once and placed count times: the result holds count references to it.
PyObject* list_repeat(const ListOps& k, PyObject* self, Py_ssize_t count) noexcept {
    Py_ssize_t times = count > 0 ? count : 0;
    Py_ssize_t length = list_length(k, self);
    if (length < 0) return nullptr;
    PyObject* list = fn_new_repeated_list(length, times);
    if (!list || times == 0) return list;
    if (!read_items(k, self, list, length)) {
        Py_DECREF(list);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < length; ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        for (Py_ssize_t j = 1; j < times; ++j) {
            Py_INCREF(item);
            PyList_SET_ITEM(list, i + j * length, item);
        }
    }
    return list;
}

int list_extend(const ListOps& k, PyObject* self, PyObject* other) noexcept {
    void* h = clr_handle(self);
    VariantArg net;
    if (net_backed(other, &net)) {
        int32_t r = k.inplace_concat(h, &net);
        if (failed()) return -1;
        if (r == 1) return 0;
    }
    if (PyTuple_CheckExact(other) || PyList_CheckExact(other) || is_sized_sequence(other)) {
        Py_ssize_t m = PyObject_Size(other);
        if (m < 0) return -1;  // a size is never negative; the error is set
        if (!announce(k, h, m)) return -1;
        // m is fixed first: extending a list by itself adds its items once.
        for (Py_ssize_t i = 0; i < m; ++i) {
            PyObject* item = PySequence_GetItem(other, i);
            if (!item) return -1;
            bool ok = append_item(k, h, item);
            Py_DECREF(item);
            if (!ok) return -1;
        }
        return 0;
    }
    if (!PyShlObject_HasIter(other)) {
        PyErr_SetString(PyExc_ValueError, "argument must be iterable or sequence");
        return -1;
    }
    PyObject* it = PyObject_GetIter(other);
    if (!it) {
        if (!failed()) PyErr_SetString(PyExc_ValueError, "argument must be iterable");
        return -1;
    }
    bool ok = true;
    for (PyObject* item; ok && (item = PyIter_Next(it));) {
        ok = append_item(k, h, item);
        Py_DECREF(item);
    }
    Py_DECREF(it);
    return ok && !failed() ? 0 : -1;
}

PyObject* list_inplace_repeat(const ListOps& k, PyObject* self, Py_ssize_t count) noexcept {
    if (count > 1) {  // more copies than a .NET list can hold: refused before the list changes
        Py_ssize_t length = list_length(k, self);
        if (length < 0) return nullptr;
        if (length > 0 && count > INT32_MAX / length) return PyErr_NoMemory();
    }
    k.inplace_repeat(clr_handle(self), saturated(count));
    if (failed()) return nullptr;
    Py_INCREF(self);
    return self;
}

// ---- methods -------------------------------------------------------------------------------------

PyObject* list_append(const ListOps& k, PyObject* self, PyObject* value) noexcept {
    if (!append_item(k, clr_handle(self), value)) return nullptr;
    Py_RETURN_NONE;
}

PyObject* list_insert(const ListOps& k, PyObject* self, PyObject* args) noexcept {
    Py_ssize_t index;
    ListValue v;
    if (!PyArg_ParseTuple(args, "nO&:insert", &index, k.to_clr, &v)) return nullptr;
    k.insert(clr_handle(self), saturated(index), &v.value);
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* list_remove(const ListOps& k, PyObject* self, PyObject* value) noexcept {
    ListValue v;
    if (!k.to_clr(value, &v)) return nullptr;
    int32_t removed = k.remove(clr_handle(self), &v.value);
    if (failed()) return nullptr;
    if (!removed) {
        PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* list_pop(const ListOps& k, PyObject* self, PyObject* args) noexcept {
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(given, "pop", 0, 1)) return nullptr;
    Py_ssize_t index = 0;  // also for None, which removes the first item
    if (!fn_conv_py_optional_to_ssize_t(args, &index)) return nullptr;
    if (!fits_int32(index)) {
        // No .NET list reaches that index; an empty one answers as for any index.
        Py_ssize_t length = list_length(k, self);
        if (length < 0) return nullptr;
        PyErr_SetString(PyExc_IndexError, length == 0 ? "pop from empty list" : "pop index out of range");
        return nullptr;
    }
    PyObject* out = nullptr;
    int32_t status = k.pop(clr_handle(self), given == 1, static_cast<int32_t>(index), &out);
    if (status == 0) return out;
    if (status == 1) PyErr_SetString(PyExc_IndexError, "pop from empty list");
    if (status == 2) PyErr_SetString(PyExc_IndexError, "pop index out of range");
    return nullptr;
}

PyObject* list_index(const ListOps& k, PyObject* self, PyObject* args) noexcept {
    ListValue v;
    Py_ssize_t start = 0, stop = 0;
    if (!PyArg_ParseTuple(args, "O&|nn:index", k.to_clr, &v, &start, &stop)) return nullptr;
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    int32_t found = k.index_by(clr_handle(self), given >= 2, saturated(start), given >= 3, saturated(stop), &v.value);
    if (failed()) return nullptr;
    if (found < 0) {
        PyErr_SetString(PyExc_ValueError, "value is not in list");
        return nullptr;
    }
    return PyLong_FromLong(found);
}

PyObject* list_count(const ListOps& k, PyObject* self, PyObject* value) noexcept {
    ListValue v;
    if (!k.to_clr(value, &v)) return nullptr;
    int32_t n = k.count_of(clr_handle(self), &v.value);
    return failed() ? nullptr : PyLong_FromLong(n);
}

PyObject* list_sort(const ListOps& k, PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    static char* keywords[] = {const_cast<char*>("key"), const_cast<char*>("reverse"), nullptr};
    PyObject* key = Py_None;
    int reverse = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Op:sort", keywords, &key, &reverse)) return nullptr;
    if (key != Py_None) {
        PyErr_SetString(PyExc_ValueError, "custom sorting key is not supported");
        return nullptr;
    }
    k.sort(clr_handle(self), reverse ? 1 : 0);
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* list_call(list_sig::plain fn, PyObject* self) noexcept {
    fn(clr_handle(self));
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace orvane
