/*
 * Points at a resource compiled into the program image without copying it, and writes those bytes
 * out through g_File.
 */
#include "XC_Res.h"

#include "EmbeddedResources.h"
#include "XC_File.h"

bool XC_Res::Load(const std::string& name, const std::string& type)
{
    // Cleared first, so a failed Load leaves nothing loaded and SaveToFile then fails.
    m_Data = nullptr;
    m_Size = 0;
    const EmbeddedResource* resource = FindEmbeddedResource(type, name);
    if (!resource || resource->size == 0)
        return false;
    m_Data = resource->data;
    m_Size = resource->size;
    return true;
}

bool XC_Res::SaveToFile(const std::string& path) const
{
    return m_Size != 0 && g_File.Write(path, m_Data, m_Size);
}
