// Logging helpers: every kernel message goes to the Android log with the
// " {At source, function, line}" tail that support tooling greps for.
#pragma once
#include <android/log.h>

#define QX_LOG_PRIO_DEBUG ANDROID_LOG_DEBUG
#define QX_LOG_PRIO_INFO ANDROID_LOG_INFO
#define QX_LOG_PRIO_WARN ANDROID_LOG_WARN
#define QX_LOG_PRIO_ERROR ANDROID_LOG_ERROR

// `source` is the source path without extension, e.g. "Core/GP_Texture".
#define QX_LOG_FN(prio, tag, source, function, line, fmt, ...) \
    __android_log_print(prio, tag, fmt " {At %s, %s, %d}", ##__VA_ARGS__, source, function, line)
#define QX_LOG_AT(prio, tag, source, line, fmt, ...) QX_LOG_FN(prio, tag, source, __func__, line, fmt, ##__VA_ARGS__)

// Files define QX_LOG_TAG and QX_LOG_SOURCE before using these.
#define QX_LOGE(fmt, ...) QX_LOG_AT(ANDROID_LOG_ERROR, QX_LOG_TAG, QX_LOG_SOURCE, __LINE__, fmt, ##__VA_ARGS__)
#define QX_LOGW(fmt, ...) QX_LOG_AT(ANDROID_LOG_WARN, QX_LOG_TAG, QX_LOG_SOURCE, __LINE__, fmt, ##__VA_ARGS__)
#define QX_LOGI(fmt, ...) QX_LOG_AT(ANDROID_LOG_INFO, QX_LOG_TAG, QX_LOG_SOURCE, __LINE__, fmt, ##__VA_ARGS__)
#define QX_LOGD(fmt, ...) QX_LOG_AT(ANDROID_LOG_DEBUG, QX_LOG_TAG, QX_LOG_SOURCE, __LINE__, fmt, ##__VA_ARGS__)
