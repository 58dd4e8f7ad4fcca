#pragma once
// Managed states: one value per type, registered once at start-up and kept for the life of the process.
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace tw::shell {

class StateRegistry {
public:
    // Registers the state; a second registration of the same type keeps the first and returns false.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template <class T>
    T* try_get() const {
        const auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    std::size_t size() const { return states_.size(); }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tw::shell
