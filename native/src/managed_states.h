#pragma once
// Managed states looked up by type, as commands, hooks and listeners find them. Each type can be
// registered once; looking up a type that was never registered is a programming error.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "result.h"

namespace pelmiran {

// The type's full (demangled) name, such as "pelmiran::NativeState".
std::string full_type_name(const std::type_info& type);

class ManagedStates {
  public:
    template <class T>
    Status manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), value);
        if (!inserted)
            return Err("state for type '" + full_type_name(typeid(T)) +
                       "' is already being managed");
        order_.push_back(full_type_name(typeid(T)));
        return Ok();
    }

    template <class T>
    T* try_get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return static_cast<T*>(it->second.get());
    }

    template <class T>
    T& get() const {
        if (T* value = try_get<T>()) return *value;
        std::fprintf(stderr, "state not managed for type '%s'\n",
                     full_type_name(typeid(T)).c_str());
        std::abort();
    }

    // Full type names in the order they were registered.
    std::vector<std::string> registration_order() const {
        std::lock_guard lock(mutex_);
        return order_;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::string> order_;
};

}  // namespace pelmiran
