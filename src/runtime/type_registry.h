// PyWrpTypesMap: the process-wide registry from .NET type names and type keys to wrapper types.
// It calls neither CPython nor .NET itself, so that its rules can be checked on their own.
#pragma once

#include <Python.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane {

class PyWrpTypesMap {
public:
    // The run-time type's full name of a handle, as a string object the caller deletes; null when
    // it could not be had.
    using type_name_source = std::u16string* (*)(void* handle) noexcept;

    static PyWrpTypesMap& get_instance() noexcept;

    // Name map, filled by the module start-ups and read without a lock afterwards. A name already
    // present is re-pointed at the new type; false only when memory ran out.
    bool add(const std::u16string& name, PyTypeObject* type) noexcept;
    bool find(const std::u16string& name, PyTypeObject** type) const noexcept;

    // Type-key cache: found types only.
    bool find(int64_t key, PyTypeObject** type) noexcept;
    void add(int64_t key, PyTypeObject* type) noexcept;

    // Cache of misses: every answer, also null for "no wrapper type".
    bool find_weak(int64_t key, PyTypeObject** type) noexcept;
    void add_weak(int64_t key, PyTypeObject* type) noexcept;

    // The registered type of the handle's run-time type, caching found types; null when there is
    // none, or when the name could not be had (nothing is cached then).
    PyTypeObject* find_runtime_type(void* handle, int64_t key, type_name_source name_of) noexcept;
    // The same, but each key's answer is cached, misses too, so a name is asked for at most once.
    PyTypeObject* find_runtime_type_weak(void* handle, int64_t key, type_name_source name_of) noexcept;

    PyWrpTypesMap() = default;
    PyWrpTypesMap(const PyWrpTypesMap&) = delete;
    PyWrpTypesMap& operator=(const PyWrpTypesMap&) = delete;

private:
    // The name lookup; false when the name could not be had.
    bool resolve(void* handle, type_name_source name_of, PyTypeObject** type) const noexcept;

    std::unordered_map<std::u16string, PyTypeObject*> names_;
    std::unordered_map<int64_t, PyTypeObject*> keys_;
    std::unordered_map<int64_t, PyTypeObject*> weak_keys_;
    std::mutex keys_mutex_;
    std::mutex weak_keys_mutex_;
};

}  // namespace orvane
