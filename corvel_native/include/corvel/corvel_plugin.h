#pragma once

// Entry points of the native VPN plug-in library. The program calls one of them once, at
// start-up, with the engine's registrar for this plug-in (named "Corvel").

#if defined(CORVEL_PLUGIN_BUILD)
#define CORVEL_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define CORVEL_PLUGIN_EXPORT
#endif

namespace tovrin::engine {
class PluginRegistrar;
}

extern "C" {
CORVEL_PLUGIN_EXPORT void CorvelRegisterWithRegistrar(tovrin::engine::PluginRegistrar* registrar);
CORVEL_PLUGIN_EXPORT void CorvelCApiRegisterWithRegistrar(tovrin::engine::PluginRegistrar* registrar);
}
