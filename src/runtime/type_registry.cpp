#include "runtime/type_registry.h"

#include <memory>
#include <new>

namespace orvane {

PyWrpTypesMap& PyWrpTypesMap::get_instance() noexcept {
    static PyWrpTypesMap map;
    return map;
}

bool PyWrpTypesMap::add(const std::u16string& name, PyTypeObject* type) noexcept {
    try {
        names_[name] = type;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool PyWrpTypesMap::find(const std::u16string& name, PyTypeObject** type) const noexcept {
    auto it = names_.find(name);
    if (it == names_.end()) return false;
    *type = it->second;
    return true;
}

bool PyWrpTypesMap::find(int64_t key, PyTypeObject** type) noexcept {
    std::lock_guard<std::mutex> lock(keys_mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    *type = it->second;
    return true;
}

void PyWrpTypesMap::add(int64_t key, PyTypeObject* type) noexcept {
    std::lock_guard<std::mutex> lock(keys_mutex_);
    try {
        keys_[key] = type;
    } catch (const std::bad_alloc&) {
        // An answer left out of a cache is only asked again.
    }
}

bool PyWrpTypesMap::find_weak(int64_t key, PyTypeObject** type) noexcept {
    std::lock_guard<std::mutex> lock(weak_keys_mutex_);
    auto it = weak_keys_.find(key);
    if (it == weak_keys_.end()) return false;
    *type = it->second;
    return true;
}

void PyWrpTypesMap::add_weak(int64_t key, PyTypeObject* type) noexcept {
    std::lock_guard<std::mutex> lock(weak_keys_mutex_);
    try {
        weak_keys_[key] = type;
    } catch (const std::bad_alloc&) {
        // As above.
    }
}

bool PyWrpTypesMap::resolve(void* handle, type_name_source name_of, PyTypeObject** type) const noexcept {
    std::unique_ptr<std::u16string> name(name_of(handle));
    if (!name) return false;
    *type = nullptr;
    find(*name, type);
    return true;
}

// The locks cover one find or one insert: two threads may resolve the same key and both insert.
PyTypeObject* PyWrpTypesMap::find_runtime_type(void* handle, int64_t key, type_name_source name_of) noexcept {
    PyTypeObject* type = nullptr;
    if (find(key, &type)) return type;
    if (resolve(handle, name_of, &type) && type) add(key, type);
    return type;
}

PyTypeObject* PyWrpTypesMap::find_runtime_type_weak(void* handle, int64_t key, type_name_source name_of) noexcept {
    PyTypeObject* type = nullptr;
    if (find_weak(key, &type)) return type;
    if (resolve(handle, name_of, &type)) add_weak(key, type);
    return type;
}

}  // namespace orvane
