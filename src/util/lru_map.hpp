#pragma once
// A bounded map that forgets its least recently used entry when full. Not thread-safe: owners lock around it.
#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace tw::util {

template <class K, class V>
class LruMap {
public:
    explicit LruMap(std::size_t capacity) : capacity_(capacity) {}

    LruMap(const LruMap&) = delete;
    LruMap& operator=(const LruMap&) = delete;
    LruMap(LruMap&&) = default;
    LruMap& operator=(LruMap&&) = default;

    // The value under key, made the most recently used; nullptr on a miss. The pointer lives until the next change.
    V* get(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) {
            return nullptr;
        }
        items_.splice(items_.begin(), items_, it->second);
        return &it->second->second;
    }

    // Inserts or replaces the value as the most recently used entry, evicting the least recently used one when full.
    void put(K key, V value) {
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(value);
            items_.splice(items_.begin(), items_, it->second);
            return;
        }
        if (capacity_ == 0) {
            return;
        }
        if (items_.size() >= capacity_) {
            index_.erase(items_.back().first);
            items_.pop_back();
        }
        items_.emplace_front(key, std::move(value));
        try {
            index_.emplace(std::move(key), items_.begin());
        } catch (...) {
            items_.pop_front();
            throw;
        }
    }

    bool erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) {
            return false;
        }
        items_.erase(it->second);
        index_.erase(it);
        return true;
    }

    std::size_t size() const { return items_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    using Items = std::list<std::pair<K, V>>;  // front = most recently used

    std::size_t capacity_;
    Items items_;
    std::unordered_map<K, typename Items::iterator> index_;
};

}  // namespace tw::util
