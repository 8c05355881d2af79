<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AccountSwitchWindow</name>
    <message>
        <source>Switch Account?</source>
        <translation>切换账号？</translation>
    </message>
    <message>
        <source>Sign In?</source>
        <translation>登录？</translation>
    </message>
    <message>
        <source>A sign-in link that Velnor did not ask for wants to sign in as %1. %2 Use it only if you opened this link yourself.</source>
        <translation>一个并非由 Velnor 发起的登录链接要求以 %1 的身份登录。%2仅当这个链接是你自己打开的时才使用它。</translation>
    </message>
    <message>
        <source>an account it does not name</source>
        <translation>一个未注明的账号</translation>
    </message>
    <message>
        <source>Signed in now: %1.</source>
        <translation>当前登录：%1。</translation>
    </message>
    <message>
        <source>Nobody is signed in now.</source>
        <translation>当前没有登录任何账号。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Switch Account</source>
        <translation>切换账号</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>登录</translation>
    </message>
</context>
<context>
    <name>AlertWindow</name>
    <message>
        <source>OK</source>
        <translation>好</translation>
    </message>
</context>
<context>
    <name>CodeBlock</name>
    <message>
        <source>Code</source>
        <translation>代码</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>已复制</translation>
    </message>
    <message>
        <source>Copy Code</source>
        <translation>复制代码</translation>
    </message>
</context>
<context>
    <name>ControlBarView</name>
    <message>
        <source>Log In</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Start Interview</source>
        <translation>开始面试</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Screenshot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>Solve</source>
        <translation>解答</translation>
    </message>
    <message>
        <source>Show or hide the workspace</source>
        <translation>显示或隐藏工作区</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
</context>
<context>
    <name>DoneButton</name>
    <message>
        <source>Done</source>
        <translation>结束</translation>
    </message>
</context>
<context>
    <name>MessageBubble</name>
    <message>
        <source>You</source>
        <translation>你</translation>
    </message>
    <message>
        <source>Other party</source>
        <translation>对方</translation>
    </message>
</context>
<context>
    <name>QAContent</name>
    <message>
        <source>Questions</source>
        <translation>问题</translation>
    </message>
    <message>
        <source>Previous question %1, next question %2</source>
        <translation>上一个问题 %1，下一个问题 %2</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Answer</source>
        <translation>答案</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>失败：%1</translation>
    </message>
    <message>
        <source>Answer failed: %1</source>
        <translation>解答失败：%1</translation>
    </message>
    <message>
        <source>Answer ready: %1</source>
        <translation>解答已就绪：%1</translation>
    </message>
</context>
<context>
    <name>SettingsHeader</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>SettingsRules</name>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英语</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>日语</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>韩语</translation>
    </message>
    <message>
        <source>German</source>
        <translation>德语</translation>
    </message>
    <message>
        <source>French</source>
        <translation>法语</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>西班牙语</translation>
    </message>
    <message>
        <source>Portuguese</source>
        <translation>葡萄牙语</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>俄语</translation>
    </message>
    <message>
        <source>Arabic</source>
        <translation>阿拉伯语</translation>
    </message>
    <message>
        <source>Italian</source>
        <translation>意大利语</translation>
    </message>
    <message>
        <source>Hindi</source>
        <translation>印地语</translation>
    </message>
    <message>
        <source>Indonesian</source>
        <translation>印度尼西亚语</translation>
    </message>
    <message>
        <source>Thai</source>
        <translation>泰语</translation>
    </message>
    <message>
        <source>Turkish</source>
        <translation>土耳其语</translation>
    </message>
    <message>
        <source>Ukrainian</source>
        <translation>乌克兰语</translation>
    </message>
    <message>
        <source>Vietnamese</source>
        <translation>越南语</translation>
    </message>
    <message>
        <source>Czech</source>
        <translation>捷克语</translation>
    </message>
    <message>
        <source>Danish</source>
        <translation>丹麦语</translation>
    </message>
    <message>
        <source>Filipino</source>
        <translation>菲律宾语</translation>
    </message>
    <message>
        <source>Finnish</source>
        <translation>芬兰语</translation>
    </message>
    <message>
        <source>Icelandic</source>
        <translation>冰岛语</translation>
    </message>
    <message>
        <source>Malay</source>
        <translation>马来语</translation>
    </message>
    <message>
        <source>Norwegian</source>
        <translation>挪威语</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>波兰语</translation>
    </message>
    <message>
        <source>Swedish</source>
        <translation>瑞典语</translation>
    </message>
    <message>
        <source>%1m</source>
        <comment>minutes of time balance</comment>
        <translation>%1 分钟</translation>
    </message>
    <message>
        <source>%1h %2m</source>
        <comment>hours and minutes of time balance</comment>
        <translation>%1 小时 %2 分钟</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>邮箱</translation>
    </message>
    <message>
        <source>Subscription</source>
        <translation>订阅</translation>
    </message>
    <message>
        <source>Manage Subscription</source>
        <translation>管理订阅</translation>
    </message>
    <message>
        <source>Upgrade to Pro</source>
        <translation>升级到专业版</translation>
    </message>
    <message>
        <source>Time Balance</source>
        <translation>剩余时长</translation>
    </message>
    <message>
        <source>MEETING SETTINGS</source>
        <translation>会议设置</translation>
    </message>
    <message>
        <source>Meeting Language</source>
        <translation>会议语言</translation>
    </message>
    <message>
        <source>Code Language</source>
        <translation>编程语言</translation>
    </message>
    <message>
        <source>Auto Solve</source>
        <translation>自动解答</translation>
    </message>
    <message>
        <source>Answers questions it hears by itself</source>
        <translation>听到问题时自动给出解答</translation>
    </message>
    <message>
        <source>SHORTCUTS</source>
        <translation>快捷键</translation>
    </message>
    <message>
        <source>THIS DESKTOP</source>
        <translation>当前桌面</translation>
    </message>
    <message>
        <source>Works</source>
        <translation>可用</translation>
    </message>
    <message>
        <source>Limited</source>
        <translation>受限</translation>
    </message>
    <message>
        <source>REFERRAL</source>
        <translation>邀请好友</translation>
    </message>
    <message>
        <source>Referral</source>
        <translation>邀请链接</translation>
    </message>
    <message>
        <source>Copy Referral Link</source>
        <translation>复制邀请链接</translation>
    </message>
    <message>
        <source>Help Center</source>
        <translation>帮助中心</translation>
    </message>
    <message>
        <source>Terms &amp; Privacy</source>
        <translation>条款与隐私</translation>
    </message>
    <message>
        <source>Log Out</source>
        <translation>退出登录</translation>
    </message>
</context>
<context>
    <name>ShortcutRow</name>
    <message>
        <source>Reset %1</source>
        <translation>重置“%1”</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>press the new keys</source>
        <translation>请按下新的组合键</translation>
    </message>
    <message>
        <source>Press to record a new shortcut</source>
        <translation>按下以录制新的快捷键</translation>
    </message>
    <message>
        <source>Press keys…</source>
        <translation>请按键…</translation>
    </message>
</context>
<context>
    <name>TranscriptContent</name>
    <message>
        <source>Transcript</source>
        <translation>转写</translation>
    </message>
</context>
<context>
    <name>UserText</name>
    <message>
        <source>Could not open your browser for login.</source>
        <translation>无法打开浏览器进行登录。</translation>
    </message>
    <message>
        <source>Login failed: missing authentication tokens.</source>
        <translation>登录失败：缺少身份验证令牌。</translation>
    </message>
    <message>
        <source>Login failed: the sign-in link is malformed.</source>
        <translation>登录失败：登录链接格式有误。</translation>
    </message>
    <message>
        <source>The sign-in link holds no sign-in. Nothing was changed.</source>
        <translation>该登录链接中没有登录信息。未做任何更改。</translation>
    </message>
    <message>
        <source>The sign-in link is malformed. Nothing was changed.</source>
        <translation>该登录链接格式有误。未做任何更改。</translation>
    </message>
    <message>
        <source>This sign-in link does not answer a sign-in started from Velnor, or it was used or has expired. Nothing was changed. To sign in, press Log In.</source>
        <translation>该登录链接不对应从 Velnor 发起的登录，或已被使用、已过期。未做任何更改。如需登录，请点击“登录”。</translation>
    </message>
    <message>
        <source>A sign-in link that Velnor did not ask for arrived during your session. It was refused and the session goes on. To sign in with another account, end the session and press Log In.</source>
        <translation>会话进行中收到了一个并非由 Velnor 发起的登录链接。该链接已被拒绝，会话继续进行。如需登录其他账号，请先结束会话，再点击“登录”。</translation>
    </message>
    <message>
        <source>A session started before you answered: the sign-in link was refused and the session goes on.</source>
        <translation>在你回应之前会话已经开始：该登录链接已被拒绝，会话继续进行。</translation>
    </message>
    <message>
        <source>Sign-in Failed</source>
        <translation>登录失败</translation>
    </message>
    <message>
        <source>Sign-in Link Refused</source>
        <translation>登录链接已被拒绝</translation>
    </message>
    <message>
        <source>Panels on top</source>
        <translation>面板置顶</translation>
    </message>
    <message>
        <source>Click-through</source>
        <translation>点击穿透</translation>
    </message>
    <message>
        <source>Hotkeys</source>
        <translation>快捷键</translation>
    </message>
    <message>
        <source>Screenshots</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>Works: above other windows, never taking the keyboard</source>
        <translation>可用：显示在其他窗口之上，且从不占用键盘</translation>
    </message>
    <message>
        <source>Works</source>
        <translation>可用</translation>
    </message>
    <message>
        <source>Works: X11 key grabs, whichever window has the keyboard</source>
        <translation>可用：通过 X11 按键捕获，无论键盘焦点在哪个窗口</translation>
    </message>
    <message>
        <source>Works: the X server&apos;s screen</source>
        <translation>可用：截取 X 服务器的屏幕</translation>
    </message>
    <message>
        <source>No window system</source>
        <translation>没有窗口系统</translation>
    </message>
    <message>
        <source>Works through XWayland: kept above other windows as far as the compositor honours it</source>
        <translation>通过 XWayland 可用：在合成器允许的范围内保持在其他窗口之上</translation>
    </message>
    <message>
        <source>Works through XWayland</source>
        <translation>通过 XWayland 可用</translation>
    </message>
    <message>
        <source>This desktop offers no shortcuts service (the GlobalShortcuts portal), and X11 key grabs see only keys typed into X11 windows. The buttons work</source>
        <translation>此桌面不提供快捷键服务（GlobalShortcuts 门户），而 X11 按键捕获只能收到在 X11 窗口中的按键。按钮仍可使用</translation>
    </message>
    <message>
        <source>This desktop offers no screenshot service (the Screenshot portal), and an X11 capture would show only X11 windows</source>
        <translation>此桌面不提供截图服务（Screenshot 门户），而 X11 截图只能拍到 X11 窗口</translation>
    </message>
    <message>
        <source>Placed by the compositor, which may put other windows above them. Start velnor with XWayland (DISPLAY set) for panels on top</source>
        <translation>面板由合成器摆放，其他窗口可能会盖住它们。要让面板置顶，请通过 XWayland 启动 velnor（设置 DISPLAY）</translation>
    </message>
    <message>
        <source>Not on native Wayland: the panels take the clicks on them</source>
        <translation>原生 Wayland 下不可用：面板会接收落在其上的点击</translation>
    </message>
    <message>
        <source>This desktop offers no shortcuts service (the GlobalShortcuts portal). The buttons work</source>
        <translation>此桌面不提供快捷键服务（GlobalShortcuts 门户）。按钮仍可使用</translation>
    </message>
    <message>
        <source>This desktop offers no screenshot service (the Screenshot portal)</source>
        <translation>此桌面不提供截图服务（Screenshot 门户）</translation>
    </message>
    <message>
        <source>Works through the desktop&apos;s shortcuts service (it may ask once, and its settings can change the keys)</source>
        <translation>通过桌面的快捷键服务可用（可能会询问一次，可在其设置中更改按键）</translation>
    </message>
    <message>
        <source>Works through the desktop&apos;s screenshot service (it may ask once)</source>
        <translation>通过桌面的截图服务可用（可能会询问一次）</translation>
    </message>
    <message numerus="yes">
        <source>You have about %n minute(s) left.</source>
        <translation>
            <numerusform>你的剩余时长大约还有 %n 分钟。</numerusform>
        </translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>错误：%1</translation>
    </message>
    <message>
        <source>Login failed: %1</source>
        <translation>登录失败：%1</translation>
    </message>
    <message>
        <source>%1 You are still signed in as before.</source>
        <translation>%1你仍保持原来的登录状态。</translation>
    </message>
    <message>
        <source>Low Time Balance</source>
        <translation>剩余时长不足</translation>
    </message>
    <message>
        <source>Unable to Start</source>
        <translation>无法开始</translation>
    </message>
    <message>
        <source>Your time balance is insufficient. Please upgrade or wait for renewal.</source>
        <translation>你的剩余时长不足。请升级，或等待额度续期。</translation>
    </message>
    <message>
        <source>Session Ended</source>
        <translation>会话已结束</translation>
    </message>
    <message>
        <source>Lost connection to the server.</source>
        <translation>与服务器的连接已断开。</translation>
    </message>
    <message>
        <source>Your time quota has been exhausted.</source>
        <translation>你的时长额度已用完。</translation>
    </message>
    <message>
        <source>The session was ended by the server.</source>
        <translation>服务器结束了本次会话。</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>请求超时。</translation>
    </message>
    <message>
        <source>Invalid proxy URL</source>
        <translation>代理地址无效</translation>
    </message>
    <message>
        <source>The network is not available</source>
        <translation>网络不可用</translation>
    </message>
    <message>
        <source>Invalid relay URL</source>
        <translation>中继地址无效</translation>
    </message>
    <message>
        <source>Missing auth token</source>
        <translation>缺少身份验证令牌</translation>
    </message>
    <message>
        <source>Invalid response</source>
        <translation>响应无效</translation>
    </message>
    <message>
        <source>Invalid response: the answer stream sent an oversized event</source>
        <translation>响应无效：答案流发送了过大的事件</translation>
    </message>
    <message>
        <source>The answer was too long and was stopped.</source>
        <translation>答案过长，已停止。</translation>
    </message>
    <message>
        <source>No display found</source>
        <translation>未找到显示器</translation>
    </message>
    <message>
        <source>Unable to capture screenshot</source>
        <translation>无法截图</translation>
    </message>
    <message>
        <source>Microphone permission denied. Please choose a microphone as the default input in your desktop&apos;s sound settings (PulseAudio or PipeWire).</source>
        <translation>无法使用麦克风。请在桌面的声音设置（PulseAudio 或 PipeWire）中把一个麦克风设为默认输入。</translation>
    </message>
    <message>
        <source>Screen recording permission denied. The screen cannot be captured in this desktop session; an X11 session allows it.</source>
        <translation>无法录制屏幕。当前桌面会话不能截取屏幕；X11 会话可以。</translation>
    </message>
    <message>
        <source>Connection timeout</source>
        <translation>连接超时</translation>
    </message>
    <message>
        <source>WebSocket disconnected</source>
        <translation>WebSocket 连接已断开</translation>
    </message>
    <message>
        <source>No microphone device found</source>
        <translation>未找到麦克风设备</translation>
    </message>
    <message>
        <source>Connection failed: %1</source>
        <translation>连接失败：%1</translation>
    </message>
    <message>
        <source>Network error: %1</source>
        <translation>网络错误：%1</translation>
    </message>
    <message>
        <source>Unsupported ASR provider/model: %1</source>
        <translation>不支持的语音识别服务或模型：%1</translation>
    </message>
    <message>
        <source>Audio capture error: %1</source>
        <translation>音频采集出错：%1</translation>
    </message>
    <message>
        <source>Invalid configuration: %1</source>
        <translation>配置无效：%1</translation>
    </message>
    <message>
        <source>Could not read the reply: %1</source>
        <translation>无法读取回复：%1</translation>
    </message>
    <message>
        <source>Answering...</source>
        <translation>正在解答…</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>失败：%1</translation>
    </message>
    <message>
        <source>The request was cancelled.</source>
        <translation>请求已取消。</translation>
    </message>
    <message>
        <source>The request was abandoned</source>
        <translation>请求已放弃</translation>
    </message>
    <message>
        <source>Request failed (%1): %2</source>
        <translation>请求失败（%1）：%2</translation>
    </message>
    <message>
        <source>Screenshot too large (%1 bytes), limit %2</source>
        <translation>截图过大（%1 字节），上限为 %2</translation>
    </message>
    <message>
        <source>The server answered with status %1.</source>
        <translation>服务器返回了状态码 %1。</translation>
    </message>
    <message>
        <source>Operation canceled</source>
        <translation>操作已取消</translation>
    </message>
</context>
<context>
    <name>WorkspaceView</name>
    <message>
        <source>Transcript</source>
        <translation>转写</translation>
    </message>
    <message>
        <source>Q&amp;A</source>
        <translation>问答</translation>
    </message>
    <message>
        <source>Screenshot sent</source>
        <translation>截图已发送</translation>
    </message>
    <message>
        <source>What is said in the meeting shows here as it is heard: the other side on the left, you on the right.</source>
        <translation>会议中的发言会实时显示在这里：对方在左侧，你在右侧。</translation>
    </message>
    <message>
        <source>%1 answers the question in the transcript</source>
        <translation>按 %1 解答转写中的问题</translation>
    </message>
    <message>
        <source>%1 the one on the screen</source>
        <translation>按 %1 解答屏幕上的问题</translation>
    </message>
    <message>
        <source>%1 answers the question on the screen</source>
        <translation>按 %1 解答屏幕上的问题</translation>
    </message>
    <message>
        <source>Questions and their answers show here. %1.</source>
        <translation>问题及其解答会显示在这里。%1。</translation>
    </message>
    <message>
        <source>, </source>
        <translation>，</translation>
    </message>
    <message>
        <source>Questions and their answers show here.</source>
        <translation>问题及其解答会显示在这里。</translation>
    </message>
    <message>
        <source>You</source>
        <translation>你</translation>
    </message>
    <message>
        <source>Other party</source>
        <translation>对方</translation>
    </message>
</context>
<context>
    <name>velnor::AppDelegate</name>
    <message>
        <source>%1: %2.</source>
        <translation>%1：%2。</translation>
    </message>
    <message>
        <source>Not Everything Works on This Desktop</source>
        <translation>此桌面上部分功能不可用</translation>
    </message>
    <message>
        <source>%1 Settings → This Desktop lists the rest.</source>
        <translation>%1其余各项见“设置 → 当前桌面”。</translation>
    </message>
</context>
<context>
    <name>velnor::HotkeyBindings</name>
    <message>
        <source>Solve from Screenshot</source>
        <translation>截图解答</translation>
    </message>
    <message>
        <source>AI Solve</source>
        <translation>AI 解答</translation>
    </message>
    <message>
        <source>Show/Hide Workspace</source>
        <translation>显示/隐藏工作区</translation>
    </message>
    <message>
        <source>Move Workspace Left</source>
        <translation>工作区左移</translation>
    </message>
    <message>
        <source>Move Workspace Right</source>
        <translation>工作区右移</translation>
    </message>
    <message>
        <source>Move Workspace Up</source>
        <translation>工作区上移</translation>
    </message>
    <message>
        <source>Move Workspace Down</source>
        <translation>工作区下移</translation>
    </message>
    <message>
        <source>Show/Hide Transcript</source>
        <translation>显示/隐藏转写</translation>
    </message>
    <message>
        <source>Show/Hide Q&amp;A</source>
        <translation>显示/隐藏问答</translation>
    </message>
    <message>
        <source>Previous Question</source>
        <translation>上一个问题</translation>
    </message>
    <message>
        <source>Next Question</source>
        <translation>下一个问题</translation>
    </message>
    <message>
        <source>No key pressed; nothing changed</source>
        <translation>没有按键，未做更改</translation>
    </message>
    <message>
        <source>Needs Ctrl, Alt or Super: %1 is a key other programs type with</source>
        <translation>需要包含 Ctrl、Alt 或 Super：%1 是其他程序用来输入的按键</translation>
    </message>
    <message>
        <source>%1 is already “%2”</source>
        <translation>%1 已用于“%2”</translation>
    </message>
    <message>
        <source>Not bound by the desktop</source>
        <translation>桌面未绑定此快捷键</translation>
    </message>
    <message>
        <source>Kept by the desktop: change it in its settings</source>
        <translation>由桌面管理：请在桌面设置中更改</translation>
    </message>
    <message>
        <source>Press the new keys: Esc cancels, Backspace clears</source>
        <translation>请按下新的组合键：Esc 取消，Backspace 清除</translation>
    </message>
    <message>
        <source>Held by another program: it does not reach Velnor</source>
        <translation>已被其他程序占用：Velnor 收不到此按键</translation>
    </message>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>none</source>
        <comment>no hotkey, as spoken</comment>
        <translation>无</translation>
    </message>
    <message>
        <source>That key cannot be a hotkey</source>
        <translation>该按键不能用作快捷键</translation>
    </message>
</context>
<context>
    <name>velnor::HotkeyRoutes</name>
    <message>
        <source>The desktop keeps this shortcut: change it in its settings</source>
        <translation>此快捷键由桌面管理：请在桌面设置中更改</translation>
    </message>
    <message>
        <source>Recording keys needs an X11 session</source>
        <translation>录制按键需要 X11 会话</translation>
    </message>
    <message>
        <source>Another program holds the keyboard; try again</source>
        <translation>另一个程序占用了键盘，请重试</translation>
    </message>
</context>
<context>
    <name>velnor::ViewRules</name>
    <message>
        <source>Answering</source>
        <translation>解答中</translation>
    </message>
    <message>
        <source>Screenshot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>Shot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>Show/Hide</source>
        <translation>显示/隐藏</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>显示</translation>
    </message>
    <message>
        <source>UNKNOWN</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>PRO</source>
        <translation>专业版</translation>
    </message>
    <message>
        <source>FREE</source>
        <translation>免费版</translation>
    </message>
</context>
</TS>
