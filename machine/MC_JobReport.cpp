#include "MC_JobReport.h"

#include "XC_Log.h"
#include "XF_Text.h"

void MC_JobReport::Reset()
{
    std::lock_guard lock(m_Mutex);
    m_Errors = 0;
    m_FirstError.clear();
    m_Refused.clear();
}

void MC_JobReport::Reply(const std::string& command, const std::string& reply)
{
    if (reply.rfind("error", 0) != 0)
        return;
    g_Log.Printf("Job line refused by the controller: %s -> %s", command.c_str(), reply.c_str());
    std::lock_guard lock(m_Mutex);
    if (m_Errors++ == 0)
        m_FirstError = command + ": " + reply;
}

void MC_JobReport::Refused(const std::string& command)
{
    g_Log.Printf("Job stopped, the link cannot send: %s", command.c_str());
    std::lock_guard lock(m_Mutex);
    if (m_Refused.empty())
        m_Refused = command;
}

int MC_JobReport::Errors() const
{
    std::lock_guard lock(m_Mutex);
    return m_Errors;
}

std::string MC_JobReport::FirstError() const
{
    std::lock_guard lock(m_Mutex);
    return m_FirstError;
}

std::string MC_JobReport::RefusedLine() const
{
    std::lock_guard lock(m_Mutex);
    return m_Refused;
}

std::string MC_JobReport::Message(const std::function<std::string(const char*)>& translate) const
{
    std::lock_guard lock(m_Mutex);
    std::string text;
    if (!m_Refused.empty())
        text = XF_ReplaceAll(translate(kRefusedText), "%s", m_Refused);
    if (m_Errors > 0) {
        std::string errors = XF_ReplaceAll(translate(kErrorsText), "%d", std::to_string(m_Errors));
        errors = XF_ReplaceAll(errors, "%s", m_FirstError);
        text += (text.empty() ? "" : "\n") + errors;
    }
    return text;
}
