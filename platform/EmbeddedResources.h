#pragma once
// Data files built into the executable (in place of module resources). Tables are generated at build
// time from the folders under resources/ and register themselves before main.

#include <cstddef>
#include <string_view>

struct EmbeddedResource {
    const char* type;
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

void RegisterEmbeddedResources(const EmbeddedResource* table, std::size_t count);
// Type and name compare without regard to ASCII case; null when no table holds it.
const EmbeddedResource* FindEmbeddedResource(std::string_view type, std::string_view name);
