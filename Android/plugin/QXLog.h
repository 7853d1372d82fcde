// Log lines of the zero-copy buffers: tag "QXLog", four spaces before the
// " {At source, function, line}" tail.
#pragma once
#include "Core/GP_Log.h"

// Files define QX_LOG_SOURCE before using these.
#define QX_ZLOG(prio, fmt, ...) \
    __android_log_print(prio, "QXLog", fmt "    {At %s, %s, %d}", ##__VA_ARGS__, QX_LOG_SOURCE, __func__, __LINE__)
#define QX_ZLOGE(fmt, ...) QX_ZLOG(ANDROID_LOG_ERROR, fmt, ##__VA_ARGS__)
#define QX_ZLOGW(fmt, ...) QX_ZLOG(ANDROID_LOG_WARN, fmt, ##__VA_ARGS__)
#define QX_ZLOGI(fmt, ...) QX_ZLOG(ANDROID_LOG_INFO, fmt, ##__VA_ARGS__)
