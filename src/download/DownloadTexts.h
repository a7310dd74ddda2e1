#pragma once
// What a download tells the user; the translator turns these into English.

namespace downloadtext {
inline constexpr char16_t kPrompt[] = u"提示";
inline constexpr char16_t kError[] = u"错误";
inline constexpr char16_t kDisconnected[] = u"未连接设备";
inline constexpr char16_t kNoResource[] = u"未找到声音资源";
inline constexpr char16_t kDecodeFailed[] = u"特效解码失败";
inline constexpr char16_t kTruncated[] = u"由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！";
inline constexpr char16_t kThreadFailed[] = u"创建线程失败";
inline constexpr char16_t kSaveFailed[] = u"下载特效失败";
// Cancelled before the card was asked to take the effect, and after.
inline constexpr char16_t kCancelled[] = u"已取消，按键里原有的特效没有改变";
inline constexpr char16_t kCancelledIncomplete[] = u"已取消，按键里的特效不完整，请重新载入";
}  // namespace downloadtext
