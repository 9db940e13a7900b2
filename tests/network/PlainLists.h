#pragma once

#include <memory_resource>
#include <string>
#include <vector>

// A message's lists as plain vectors, for comparing against expected values.
template <typename T>
std::vector<T> plain(const std::pmr::vector<T>& list)
{
    return std::vector<T>(list.begin(), list.end());
}

inline std::vector<std::string> plain(const std::pmr::vector<std::pmr::string>& list)
{
    std::vector<std::string> result;
    for (const std::pmr::string& text : list)
        result.emplace_back(text);
    return result;
}
