#pragma once

#include <utility>
#include <vector>

namespace keldra {

// A node-based table (std::map, std::unordered_map) that is refilled over and over keeps the
// nodes of its old entries in a stock and makes new entries in them, so that a refill allocates
// only when it holds more entries than ever before.

// Moves every node of `table` into `stock`.
template <typename Table>
void stockNodes(Table& table, std::vector<typename Table::node_type>& stock) {
    while (!table.empty()) {
        stock.push_back(table.extract(table.begin()));
    }
}

// table.emplace(key, value), in a node of `stock` when there is one.
template <typename Table, typename Value>
std::pair<typename Table::iterator, bool> emplaceFromStock(Table& table, std::vector<typename Table::node_type>& stock,
                                                           const typename Table::key_type& key, Value&& value) {
    if (stock.empty()) {
        return table.emplace(key, std::forward<Value>(value));
    }
    typename Table::node_type& node = stock.back();
    node.key() = key;
    node.mapped() = std::forward<Value>(value);
    auto inserted = table.insert(std::move(node));
    if (inserted.inserted) {
        stock.pop_back();
    } else {
        stock.back() = std::move(inserted.node);
    }
    return {inserted.position, inserted.inserted};
}

// The entry of `key`, made in a node of `stock` (its value emptied by `empty`) when absent.
template <typename Table, typename Empty>
typename Table::mapped_type& entryFromStock(Table& table, std::vector<typename Table::node_type>& stock,
                                            const typename Table::key_type& key, Empty empty) {
    const auto found = table.find(key);
    if (found != table.end()) {
        return found->second;
    }
    if (stock.empty()) {
        return table[key];
    }
    typename Table::node_type node = std::move(stock.back());
    stock.pop_back();
    node.key() = key;
    empty(node.mapped());
    return table.insert(std::move(node)).position->second;
}

}  // namespace keldra
