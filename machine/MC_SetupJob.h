#pragma once
// What the set-up pages share: they hold the machine while they write settings or flash, and they
// send only values that are numbers.

#include "MC_MyGrbl.h"

#include <string>

// Holds the machine for one settings write or flash, as a job would: no job starts meanwhile,
// and nothing is sent while one runs (Held() is then false).
class MC_SetupJob {
public:
    explicit MC_SetupJob(MC_MyGrbl& link) : m_Link(link), m_Held(link.ClaimJob()) {}
    ~MC_SetupJob() { Release(); }
    MC_SetupJob(const MC_SetupJob&) = delete;
    MC_SetupJob& operator=(const MC_SetupJob&) = delete;

    bool Held() const { return m_Held; }
    void Release()
    {
        if (m_Held)
            m_Link.ReleaseJob();
        m_Held = false;
    }

private:
    MC_MyGrbl& m_Link;
    bool m_Held;
};

// A decimal number as the controller reads a setting: optional sign, digits, one point; no
// blanks, exponents, "nan" or "inf".
bool MC_IsSettingNumber(const std::string& text);
// Two setting texts hold the same number ("250" and "250.000").
bool MC_SameSettingValue(const std::string& a, const std::string& b);
