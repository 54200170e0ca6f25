<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>sitegrab</name>
    <message>
        <source>关于澄岚</source>
        <translation>About</translation>
    </message>
    <message>
        <source>问题反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>您的邮件地址:</source>
        <translation>Your e-mail:</translation>
    </message>
    <message>
        <source>提交</source>
        <translation>Submit</translation>
    </message>
    <message>
        <source>推荐几个模板资源网站 (收费的,不过预览下就到手了)</source>
        <translation>Template sites worth a look (paid, but the previews show all)</translation>
    </message>
    <message>
        <source>提交成功！我会尽快和你取得联系。</source>
        <translation>Sent! We will get in touch with you soon.</translation>
    </message>
    <message>
        <source>欢迎使用澄岚整站下载器7.5</source>
        <translation>Welcome to the site copier 7.5</translation>
    </message>
    <message>
        <source> 方法:在开始后你所浏览的页面全部会被下载,结果完全和你看到的一样。</source>
        <translation> How it works: every page you browse after the start is saved, exactly as you saw it.</translation>
    </message>
    <message>
        <source>网址:</source>
        <translation>URL:</translation>
    </message>
    <message>
        <source>保存到...</source>
        <translation>Save to...</translation>
    </message>
    <message>
        <source>处理网页参数</source>
        <translation>Page queries</translation>
    </message>
    <message>
        <source>开启GZIP</source>
        <translation>Use GZIP</translation>
    </message>
    <message>
        <source>仅下载本域名</source>
        <translation>Domain only</translation>
    </message>
    <message>
        <source>捕获HTTPS</source>
        <translation>Save HTTPS</translation>
    </message>
    <message>
        <source>互动</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>现在开始</source>
        <translation>Start now</translation>
    </message>
    <message>
        <source>建议</source>
        <translation>Ideas</translation>
    </message>
    <message>
        <source>关闭公告</source>
        <translation>Close notice</translation>
    </message>
    <message>
        <source>浏览下载|测试下载网页</source>
        <translation>Browse and save|Test saved pages</translation>
    </message>
    <message>
        <source>浏览器代理设置</source>
        <translation>Browser proxy</translation>
    </message>
    <message>
        <source>IE与GOOGLE浏览器不用设置,火狐需手动设置代理,拔号上网最好把拔号名称改为英文</source>
        <translation>Chrome needs no setting; set the proxy by hand in Firefox and other browsers</translation>
    </message>
    <message>
        <source>设置浏览器代理 127.0.0.1 端口 8888</source>
        <translation>Set the browser proxy to 127.0.0.1 port 8888</translation>
    </message>
    <message>
        <source> 提示:现在请要浏览器内查看你需要下载的页面，完毕后，点完成下载即可。</source>
        <translation> Now browse the pages you want in the browser; when done, click Finish.</translation>
    </message>
    <message>
        <source>打开下载目录</source>
        <translation>Open site folder</translation>
    </message>
    <message>
        <source>浏览本地网站</source>
        <translation>Browse local copy</translation>
    </message>
    <message>
        <source>在线浏览</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>整站下载</source>
        <translation>Crawl site</translation>
    </message>
    <message>
        <source>完成下载</source>
        <translation>Finish</translation>
    </message>
    <message>
        <source>如果网站有用绝对路径，请别直接双击文件打开。请在IIS中运行或点击“查看下载网页”</source>
        <translation>If the site uses absolute paths, do not open its files directly; serve it or click "View saved pages"</translation>
    </message>
    <message>
        <source>查看下载网页</source>
        <translation>View saved pages</translation>
    </message>
    <message>
        <source>打开保存目录</source>
        <translation>Open save folder</translation>
    </message>
    <message>
        <source>与其它人对话|其它人正在下载</source>
        <translation>Chat with others|Others are copying</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>网址|次数</source>
        <translation>Address|Count</translation>
    </message>
    <message>
        <source>读取中...</source>
        <translation>Loading...</translation>
    </message>
    <message>
        <source>浏览本地</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>打开目录</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>还原窗口</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>下载整站</source>
        <translation>Crawl</translation>
    </message>
    <message>
        <source>已下载</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>线程:</source>
        <translation>Tasks:</translation>
    </message>
    <message>
        <source>层次:</source>
        <translation>Depth:</translation>
    </message>
    <message>
        <source>完成后关机</source>
        <translation>Then power off</translation>
    </message>
    <message>
        <source>分析并下载</source>
        <translation>Analyse and save</translation>
    </message>
    <message>
        <source>下载信息|批量下载</source>
        <translation>Progress|Batch</translation>
    </message>
    <message>
        <source>网页</source>
        <translation>Pages</translation>
    </message>
    <message>
        <source>图片</source>
        <translation>Images</translation>
    </message>
    <message>
        <source>动画</source>
        <translation>Flash</translation>
    </message>
    <message>
        <source>其它</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>地址:</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>{*}代表数字</source>
        <translation>{*} stands for a number</translation>
    </message>
    <message>
        <source>数字开始:</source>
        <translation>From:</translation>
    </message>
    <message>
        <source>数字结束:</source>
        <translation>To:</translation>
    </message>
    <message>
        <source>用浏览器分析(脚本网站)</source>
        <translation>Scan with a browser (sites built by script)</translation>
    </message>
    <message>
        <source>没有找到浏览器 chromium，不能用浏览器分析网站。</source>
        <translation>No browser found (chromium), so the site cannot be scanned with a browser.</translation>
    </message>
    <message>
        <source>请先安装 chromium（Debian 软件包 chromium），或者取消“用浏览器分析(脚本网站)”再开始。</source>
        <translation>Install chromium first (the Debian package chromium), or untick “Scan with a browser (sites built by script)” and start again.</translation>
    </message>
    <message>
        <source>浏览器没有启动：%1</source>
        <translation>The browser did not start: %1</translation>
    </message>
    <message>
        <source>不再分析页面资源</source>
        <translation>Do not scan page resources</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>注意:Flash网站与HTML5网站 不适合此功能。 此功能仅适用于需下载网页面太多时</source>
        <translation>Note: not for Flash or HTML5 sites. Use it when a site has too many pages to browse.</translation>
    </message>
    <message>
        <source>停止分析</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>分析下载网站所有页面</source>
        <translation>Copy every page of a site</translation>
    </message>
    <message>
        <source>网站目录还没有准备好，请稍后再试。</source>
        <translation>The site folder is not ready yet; try again in a moment.</translation>
    </message>
    <message>
        <source>正在分析网站，关闭后将停止。你真的要关闭吗?</source>
        <translation>The site is being analysed and closing stops it. Close anyway?</translation>
    </message>
    <message>
        <source>&lt;h3&gt;澄岚整站下载工具&lt;/h3&gt;&lt;p&gt;把整个网站复制到本机的一个文件夹里，以后不上网也能浏览，也能放到自己的服务器上。&lt;/p&gt;&lt;p&gt;&lt;b&gt;现在开始&lt;/b&gt;（浏览下载）：程序把浏览器的代理指向自己，你在浏览器里看过的每一个页面、图片、样式和脚本都会被保存，结果和你看到的一样。看完后点“完成下载”。&lt;/p&gt;&lt;p&gt;&lt;b&gt;整站下载&lt;/b&gt;：程序自己从一个网址出发，分析页面里的链接，把同一网站的所有页面都下载下来，不需要浏览器。用AJAX或Flash加载的内容无法这样下载。&lt;/p&gt;&lt;p&gt;“浏览本地网站”通过本机的预览服务器打开已下载的网站。&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Site copier&lt;/h3&gt;&lt;p&gt;Copies a whole web site into a folder on this computer, to browse it offline or to put it on a server of your own.&lt;/p&gt;&lt;p&gt;&lt;b&gt;Start now&lt;/b&gt; (browse and save): the program points the browser's proxy at itself; every page, image, style sheet and script you look at is saved, exactly as you saw it. Click "Finish" when done.&lt;/p&gt;&lt;p&gt;&lt;b&gt;Crawl site&lt;/b&gt;: the program starts from one address, follows the links of its pages and saves every page of the site, without a browser. Content loaded by AJAX or Flash cannot be saved this way.&lt;/p&gt;&lt;p&gt;"Browse local copy" opens the saved site through the local preview server.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>查看已下载的文件</source>
        <translation>View the saved files</translation>
    </message>
    <message>
        <source>如果你浏览的页面没有下载程序也会自动帮您分析，并下载好,最后给您结果
。简单的说使用些功能也可以进行下载。</source>
        <translation>Pages you browsed but that were not saved are analysed and saved for you,
so this is one more way to save a site.</translation>
    </message>
    <message>
        <source>如果很多页面需要下载，使用此功能会自动分析并下载所有页面。
但如果网站使用AJAX技术，或Flash加载的资源无法下载。</source>
        <translation>When many pages are to be saved, this analyses and saves every page.
Content that a site loads by AJAX or Flash cannot be saved.</translation>
    </message>
    <message>
        <source>澄岚整站下载工具V7.6</source>
        <translation>Site copier V7.6</translation>
    </message>
    <message>
        <source>关闭互动</source>
        <translation>Close chat</translation>
    </message>
    <message>
        <source>输入网址包含的字符,可以是文件扩展名(如: .JPG) 也可以是其它的(如:Proct)</source>
        <translation>Type a part of the addresses: a file extension (such as .JPG) or any other text (such as Proct)</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>保存目录</source>
        <translation>Save folder</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>HTTPS证书</source>
        <translation>HTTPS CA</translation>
    </message>
    <message>
        <source>证书位置</source>
        <translation>Where is it</translation>
    </message>
    <message>
        <source>安装证书</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>移除证书</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>System</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>请选择要保存的目录..</source>
        <translation>Choose the folder to save in..</translation>
    </message>
    <message>
        <source>不能保存在这个目录下。请确认目录是否存在！</source>
        <translation>Cannot save in this folder. Please check that it exists!</translation>
    </message>
    <message>
        <source>本机证书颁发机构的证书在：</source>
        <translation>The certificate of the local certificate authority is at:</translation>
    </message>
    <message>
        <source>只有点“安装证书”后浏览器才会信任它。</source>
        <translation>Browsers trust it only after you click "Install".</translation>
    </message>
    <message>
        <source>证书已安装。</source>
        <translation>The certificate is installed.</translation>
    </message>
    <message>
        <source>证书安装失败。</source>
        <translation>The certificate could not be installed.</translation>
    </message>
    <message>
        <source>证书已移除。</source>
        <translation>The certificate is removed.</translation>
    </message>
    <message>
        <source>证书移除失败。</source>
        <translation>The certificate could not be removed.</translation>
    </message>
    <message>
        <source>请重新启动浏览器，让它读入这个证书。</source>
        <translation>Restart the browser so that it reads the certificate.</translation>
    </message>
    <message>
        <source>请重新启动浏览器。</source>
        <translation>Restart the browser.</translation>
    </message>
    <message>
        <source>证书数据库中没有这个证书。</source>
        <translation>The certificate database does not hold this certificate.</translation>
    </message>
    <message>
        <source>无法运行 certutil，请安装 libnss3-tools 软件包。</source>
        <translation>certutil cannot be run; please install the package libnss3-tools.</translation>
    </message>
    <message>
        <source>无法建立证书数据库的目录。</source>
        <translation>The folder of the certificate database cannot be made.</translation>
    </message>
    <message>
        <source>界面语言在下次启动时生效。</source>
        <translation>The language changes at the next start.</translation>
    </message>
    <message>
        <source>目录下的url.txt 不存在，内容是原被下载网站的域名。请补上后重试。　</source>
        <translation>url.txt is missing from this folder; it holds the domain of the copied site. Add it and try again.</translation>
    </message>
    <message>
        <source>系统出问题,不能创建网络套接字!</source>
        <translation>The system failed: cannot create a network socket!</translation>
    </message>
    <message>
        <source>欢迎使用澄岚整站下载器</source>
        <translation>Welcome to the site copier</translation>
    </message>
    <message>
        <source>网站服务器</source>
        <translation>Web server</translation>
    </message>
    <message>
        <source>服务端口:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>当前服务状态:</source>
        <translation>State:</translation>
    </message>
    <message>
        <source>当前服务路径:</source>
        <translation>Folder:</translation>
    </message>
    <message>
        <source>打开网站</source>
        <translation>Open site</translation>
    </message>
    <message>
        <source> 官方网站</source>
        <translation>Home page</translation>
    </message>
    <message>
        <source>提交问题</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>哪怕捐助一元，也发至内心的感谢您。澄岚整站下载的未来离不开你。

你是否需要捐助？</source>
        <translation>Even a small donation is thanked from the heart; the site copier's future depends on you.

Would you like to donate?</translation>
    </message>
    <message>
        <source>邮件服务器可能出了问题，请稍后再试。</source>
        <translation>The mail server may have a problem; please try again later.</translation>
    </message>
    <message>
        <source>也可以直接写信给我们：</source>
        <translation> You can also write to us: </translation>
    </message>
    <message>
        <source>澄岚整站下载器-网站调试</source>
        <translation>Site copier - site preview</translation>
    </message>
    <message>
        <source>已启动</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>捐助</source>
        <translation>Donate</translation>
    </message>
    <message>
        <source>澄岚整站下载器已经打开过了。</source>
        <translation>The site copier is already open.</translation>
    </message>
    <message>
        <source>没有检测到有页面文件在下载！ 可能是以下问题造成！

1. 您的IE设置代理失败(可能是杀毒软件阻止了),手动设一下即可！
2. 如果没有打开浏览器窗口请手动打开。
3. 非IE浏览器请设置一下浏览器的HTTP代理127.0.0.1 端口为8888 </source>
        <translation>No page is being saved! Possible causes:

1. Setting the system proxy failed (perhaps blocked by security software); set it by hand.
2. If no browser window opened, open one yourself.
3. Set your browser's HTTP proxy to 127.0.0.1 port 8888 </translation>
    </message>
    <message>
        <source>正在准备..</source>
        <translation>Preparing..</translation>
    </message>
    <message>
        <source>正在清理临时文件</source>
        <translation>Cleaning up temporary files</translation>
    </message>
    <message>
        <source>下载照常进行，HTTPS网页只转发，不保存。</source>
        <translation>The copy goes on; HTTPS pages are passed on but not saved.</translation>
    </message>
    <message>
        <source>请输入正确的域名!</source>
        <translation>Please enter a valid domain!</translation>
    </message>
    <message>
        <source>请在域名前加上 http://。现在自动为您加上</source>
        <translation>Add http:// before the domain; it has been added for you</translation>
    </message>
    <message>
        <source>开始或结束 输入不正确</source>
        <translation>Start or end is not valid</translation>
    </message>
    <message>
        <source>执行完毕</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>信息：</source>
        <translation>Information:</translation>
    </message>
    <message>
        <source>下载完成！</source>
        <translation>Download complete!</translation>
    </message>
    <message>
        <source>创建网络失败！</source>
        <translation>Cannot create the network!</translation>
    </message>
    <message>
        <source>聊天服务器连接失败！</source>
        <translation>Cannot connect to the chat server!</translation>
    </message>
    <message>
        <source>可能是发信服务器有问题。你可以稍后再试。</source>
        <translation>The mail server may have a problem. Try again later.</translation>
    </message>
    <message>
        <source>或发邮件到QQ：</source>
        <translation> Or write to QQ: </translation>
    </message>
    <message>
        <source>设置IE代理失败(被杀毒软件阻止)，您可以 [关闭杀毒软件重试] 或 [手动设置IE代理]。</source>
        <translation>Setting the system proxy failed (blocked by security software); [close the security software and retry] or [set the proxy by hand].</translation>
    </message>
    <message>
        <source>设置IE代理失败(被杀毒软件阻止)，可能会导致您的浏览器不能连网,您可以手动修改浏览器代理设置。</source>
        <translation>Setting the system proxy failed (blocked by security software); the browser may not reach the network. Set the browser's proxy by hand.</translation>
    </message>
    <message>
        <source>设置IE代理：写IE信息失败，您可以手动修改。</source>
        <translation>Setting the system proxy: writing the settings failed; set it by hand.</translation>
    </message>
    <message>
        <source>设置IE代理：改变IE信息失败,您可以手动修改。</source>
        <translation>Setting the system proxy: changing the settings failed; set it by hand.</translation>
    </message>
    <message>
        <source>不能绑定%1端口</source>
        <translation>Cannot bind port %1</translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
    <message>
        <source>无法捕获HTTPS：%1</source>
        <translation>Cannot record HTTPS: %1</translation>
    </message>
    <message>
        <source>此网站已有%1下载。</source>
        <translation>%1 downloads of this site so far.</translation>
    </message>
    <message>
        <source>可能是发信服务器有问题。你可以稍后再试。或发邮件到QQ：%1</source>
        <translation>The mail server may have a problem. Try again later, or write to QQ: %1</translation>
    </message>
    <message>
        <source>连续 %1 个文件无法写入（%2），下载已停止：%3</source>
        <translation>%1 files in a row could not be written (%2); the download stopped: %3</translation>
    </message>
    <message>
        <source>无法建立本机证书：%1</source>
        <translation>Cannot make the local certificate: %1</translation>
    </message>
    <message>
        <source>无法绑定端口%1，网站调试程序可能已经在运行。</source>
        <translation>Cannot bind port %1; the site preview may be running already.</translation>
    </message>
    <message>
        <source>邮件服务器可能出了问题，请稍后再试。也可以直接写信给我们：%1</source>
        <translation>The mail server may have a problem; please try again later. You can also write to us: %1</translation>
    </message>
    <message>
        <source>3. 非IE浏览器请设置一下浏览器的HTTP代理127.0.0.1 端口为%1 </source>
        <translation>3. Set your browser's HTTP proxy to 127.0.0.1 port %1 </translation>
    </message>
    <message>
        <source>如还有问题请加QQ群:%1</source>
        <translation>If the problem stays, join the QQ group: %1</translation>
    </message>
    <message>
        <source>certutil 出错：%1</source>
        <translation>certutil failed: %1</translation>
    </message>
    <message>
        <source>证书数据库：%1</source>
        <translation>Certificate database: %1</translation>
    </message>
    <message>
        <source>打开下载的目录</source>
        <translation>Open the site folder</translation>
    </message>
    <message>
        <source>浏览已下载结果</source>
        <translation>Browse the saved copy</translation>
    </message>
    <message>
        <source>分析所有页面</source>
        <translation>Analyse every page</translation>
    </message>
    <message>
        <source>版本 </source>
        <translation>Version </translation>
    </message>
    <message>
        <source>未发送：没有连接到聊天服务器</source>
        <translation>not sent: no connection to the chat server</translation>
    </message>
    <message>
        <source>未送达：聊天服务器没有回应</source>
        <translation>not delivered: the chat server did not answer</translation>
    </message>
    <message>
        <source>  （</source>
        <translation>  (</translation>
    </message>
    <message>
        <source>）</source>
        <translation>)</translation>
    </message>
    <message>
        <source>未设置统计服务器</source>
        <translation>No statistics server is set</translation>
    </message>
    <message>
        <source>暂时没有记录</source>
        <translation>Nothing recorded yet</translation>
    </message>
    <message>
        <source>服务器返回错误</source>
        <translation>server error</translation>
    </message>
    <message>
        <source>域名无法解析</source>
        <translation>name not found</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>连接中断</source>
        <translation>connection reset</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>网络错误</source>
        <translation>network error</translation>
    </message>
    <message>
        <source>TLS错误</source>
        <translation>TLS error</translation>
    </message>
    <message>
        <source>超过大小限制</source>
        <translation>over the size limit</translation>
    </message>
    <message>
        <source>写入失败</source>
        <translation>write failed</translation>
    </message>
    <message>
        <source>重定向被拒绝</source>
        <translation>redirect refused</translation>
    </message>
    <message>
        <source>下载结束，有</source>
        <translation>Finished; </translation>
    </message>
    <message>
        <source>个地址没有下载：</source>
        <translation> addresses not saved: </translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>……还有</source>
        <translation>... and </translation>
    </message>
    <message>
        <source>个</source>
        <translation> more</translation>
    </message>
    <message>
        <source>详细记录：</source>
        <translation>Full log: </translation>
    </message>
    <message>
        <source>正在浏览下载，关闭后将停止下载。你真的要关闭吗?</source>
        <translation>A capture is running and closing stops it. Close anyway?</translation>
    </message>
    <message>
        <source>离线浏览</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>只浏览已下载的文件，不从原网站下载缺少的文件</source>
        <translation>Serve only the saved files; never fetch missing ones from the site</translation>
    </message>
    <message>
        <source>没有桌面会话总线</source>
        <translation>no desktop session bus</translation>
    </message>
    <message>
        <source>这个桌面没有可以设置的代理</source>
        <translation>this desktop has no proxy setting</translation>
    </message>
    <message>
        <source>没有找到 sitepreview 程序，网站目录里没有放入它；可以用 sitegrab serve 浏览这个网站。</source>
        <translation>The sitepreview program was not found, so the site folder has none; use sitegrab serve to browse this site.</translation>
    </message>
    <message>
        <source>没有能打开浏览器。请自己打开浏览器，访问这个地址：</source>
        <translation>No browser could be started. Open a browser yourself and go to this address:</translation>
    </message>
    <message>
        <source>没有自动设置浏览器代理（%1），请在浏览器里手动设置：</source>
        <translation>The browser proxy was not set automatically (%1); set it in the browser by hand:</translation>
    </message>
    <message>
        <source>更新：未变 </source>
        <translation>Update: unchanged </translation>
    </message>
    <message>
        <source>，已变 </source>
        <translation>, changed </translation>
    </message>
    <message>
        <source>，新增 </source>
        <translation>, new </translation>
    </message>
    <message>
        <source>，已删除 </source>
        <translation>, removed </translation>
    </message>
    <message>
        <source>，失败 </source>
        <translation>, failed </translation>
    </message>
    <message>
        <source>更新已下载的网站</source>
        <translation>Update the copied site</translation>
    </message>
    <message>
        <source>无法写入存档：</source>
        <translation>Cannot write the archive: </translation>
    </message>
    <message>
        <source>WARC存档</source>
        <translation>Archive</translation>
    </message>
    <message>
        <source>不写存档；填文件名，例如 site.warc.gz</source>
        <translation>No archive; type a file name, e.g. site.warc.gz</translation>
    </message>
</context>
</TS>
