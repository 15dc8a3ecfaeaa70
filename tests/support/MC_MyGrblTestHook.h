#pragma once

#include "MC_MyGrbl.h"

// What only a controller sets on the link (its settings, the weak light it switched on), set by a
// test that has no controller to say it; and the link's port, for a test that waits on its input.
struct MC_MyGrblTestHook {
    static void SetLaserMode(MC_MyGrbl& link, bool on) { link.m_Machine.m_LaserMode = on; }
    static void SetLaserCapable(MC_MyGrbl& link, bool on) { link.m_Machine.m_LaserCapable = on; }
    static void SetLaserMax(MC_MyGrbl& link, int max) { link.m_Machine.m_LaserMax = max; }
    static void SetWeakLightOn(MC_MyGrbl& link, bool on) { link.m_Machine.m_WeakLightOn = on; }
    static XC_MyPort& Port(MC_MyGrbl& link) { return link.m_Port; }
};
