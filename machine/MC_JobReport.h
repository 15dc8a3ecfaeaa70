#pragma once
// What a job tells the user when it ends: the lines the controller answered with "error:" (the
// stream goes on, as the controller only skipped that line) and a line the link refused to send
// (the job stops there). Filled on the job's worker, read on the user-interface thread after the
// job's end event.

#include <functional>
#include <mutex>
#include <string>

class MC_JobReport {
public:
    void Reset();
    // An acknowledgement of `command`; an "error:" reply is logged with the line it answered.
    void Reply(const std::string& command, const std::string& reply);
    // The link would not send this line; the job stops.
    void Refused(const std::string& command);

    int Errors() const;
    std::string FirstError() const;  // "<line>: <reply>"
    std::string RefusedLine() const;
    // What the page shows at the job's end, "" when there is nothing to say; `translate` gives the
    // user's language for each English text.
    std::string Message(const std::function<std::string(const char*)>& translate) const;

    static constexpr const char* kErrorsText = "The controller refused %d lines. The first: %s";
    static constexpr const char* kRefusedText = "The job stopped: the controller cannot take this line: %s";

private:
    mutable std::mutex m_Mutex;
    int m_Errors = 0;
    std::string m_FirstError;
    std::string m_Refused;
};
