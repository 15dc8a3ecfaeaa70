#pragma once
// What the set-up pages share: they hold the machine while they write settings or flash, and they
// send only values that are numbers.

#include "MC_MyGrbl.h"

#include <string>

// A settings write or a flash as a job of the calling thread: it holds the machine until it is
// released, so no other job starts in between. Held() is false when the link refused the claim
// (a job holds the machine, or a settings write finds no connection).
class MC_SetupJob {
public:
    explicit MC_SetupJob(MC_MyGrbl& link, MC_JobKind kind = MC_JobKind::Settings)
        : m_Link(link), m_Ticket(link.ClaimJob(kind))
    {
        m_Link.EnterJob(m_Ticket);
    }
    ~MC_SetupJob() { Release(); }
    MC_SetupJob(const MC_SetupJob&) = delete;
    MC_SetupJob& operator=(const MC_SetupJob&) = delete;

    bool Held() const { return m_Ticket != 0; }
    MC_JobTicket Ticket() const { return m_Ticket; }
    // Refused because another job holds the machine (without a connection there is simply
    // nothing to send).
    bool Busy() const { return !Held() && m_Link.Status().job != MC_JobKind::None; }
    // The claim moves to the calling thread (a worker that goes on with it).
    void Enter() { m_Link.EnterJob(m_Ticket); }
    void Release()
    {
        m_Link.ReleaseJob(m_Ticket);
        m_Ticket = 0;
    }

private:
    MC_MyGrbl& m_Link;
    MC_JobTicket m_Ticket;
};

// A decimal number as the controller reads a setting: optional sign, digits, one point; no
// blanks, exponents, "nan" or "inf".
bool MC_IsSettingNumber(const std::string& text);
// Two setting texts hold the same number ("250" and "250.000").
bool MC_SameSettingValue(const std::string& a, const std::string& b);
