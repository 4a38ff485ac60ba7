// Callbacks of the static table through which .NET works on Python iterators, lists and sequences.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/value_records.h"

namespace orvane {

// Calls list.<method>(object): a new reference, or null; *absent (and no error) when the method
// raised ValueError, as index and remove do for an absent item.
PyObject* fn_call_list_search(PyObject* list, PyObject* method, PyObject* object, bool* absent) noexcept;
// The result of list.index() (consumed) as .NET's Int32 index; -2 with an error when it does not fit.
int32_t fn_list_index_to_int32(PyObject* index) noexcept;

extern "C" {

int32_t fn_clbk_iter_next(PyObject* iterator, PyObject** out, VariantArg* variant) noexcept;

int32_t fn_clbk_ucol_list_length(PyObject* list) noexcept;
int64_t fn_clbk_ucol_list_longlength(PyObject* list) noexcept;
int32_t fn_clbk_ucol_remove_at(PyObject* object, int32_t index) noexcept;
int32_t fn_clbk_ucol_clear(PyObject* object) noexcept;
int32_t fn_clbk_ucol_sequence_length(PyObject* object) noexcept;
int64_t fn_clbk_ucol_sequence_longlength(PyObject* object) noexcept;
PyObject* fn_clbk_ucol_get_enumerator(PyObject* object) noexcept;
int64_t fn_clbk_ucol_object_length(PyObject* object) noexcept;
PyObject** fn_clbk_ucol_create_fast_list(int32_t count, PyObject** out) noexcept;
PyObject** fn_clbk_ucol_create_fast_longlist(int64_t count, PyObject** out) noexcept;
int32_t fn_clbk_ucol_get_unicode_bytes(PyObject* str, PyObject** out, int32_t* count, const void** data) noexcept;

int32_t fn_clbk_olist_get_item(PyObject* list, int32_t index, VariantArg* variant) noexcept;
int32_t fn_clbk_olist_set_item(PyObject* list, int32_t index, PyObject* object) noexcept;
int64_t fn_clbk_olist_add(PyObject* list, PyObject* object) noexcept;
int32_t fn_clbk_olist_insert(PyObject* list, int32_t index, PyObject* object) noexcept;
int32_t fn_clbk_olist_remove(PyObject* list, PyObject* object) noexcept;
int32_t fn_clbk_olist_contains(PyObject* list, PyObject* object) noexcept;
int32_t fn_clbk_olist_index_of(PyObject* list, PyObject* object) noexcept;
void fn_clbk_olist_set_fast_item(PyObject** items, int32_t index, PyObject* object) noexcept;

int32_t fn_clbk_oseq_get_item(PyObject* sequence, int32_t index, VariantArg* variant) noexcept;
int32_t fn_clbk_oseq_contains(PyObject* sequence, PyObject* object) noexcept;
int32_t fn_clbk_oseq_index_of(PyObject* sequence, PyObject* object) noexcept;

}  // extern "C"
}  // namespace orvane
