<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>Dialogs</name>
    <message>
        <source>情報</source>
        <translation>Information</translation>
    </message>
</context>
<context>
    <name>EngineError</name>
    <message>
        <source>桁数の選択が範囲外です</source>
        <translation>The digit choice is out of range</translation>
    </message>
    <message>
        <source>積の係数が範囲外です</source>
        <translation>A product coefficient is out of range</translation>
    </message>
    <message>
        <source>平方根の引数が範囲外です</source>
        <translation>The square root&apos;s argument is out of range</translation>
    </message>
    <message>
        <source>平方根の反復が収束しません</source>
        <translation>The square root iteration does not converge</translation>
    </message>
    <message>
        <source>逆数の引数が範囲外です</source>
        <translation>The reciprocal&apos;s argument is out of range</translation>
    </message>
    <message>
        <source>逆数の反復が収束しません</source>
        <translation>The reciprocal iteration does not converge</translation>
    </message>
    <message>
        <source>一時ファイル %1 が壊れています</source>
        <translation>The temporary file %1 is damaged</translation>
    </message>
</context>
<context>
    <name>FormProfile</name>
    <message>
        <source>１万桁</source>
        <translation>10,000</translation>
    </message>
    <message>
        <source>３万桁</source>
        <translation>30,000</translation>
    </message>
    <message>
        <source>１０万桁</source>
        <translation>100,000</translation>
    </message>
    <message>
        <source>３０万桁</source>
        <translation>300,000</translation>
    </message>
    <message>
        <source>１００万桁</source>
        <translation>1,000,000</translation>
    </message>
    <message>
        <source>Noxel  Ver.1.10

円周率を arctan の公式 (Machin 型) で計算し、
noxel.dat に書き出します。</source>
        <translation>Noxel  Ver.1.10

Computes π with a Machin-type arctangent formula
and writes it to noxel.dat.</translation>
    </message>
    <message>
        <source>１３万桁</source>
        <translation>130,000</translation>
    </message>
    <message>
        <source>２６万桁</source>
        <translation>260,000</translation>
    </message>
    <message>
        <source>５２万桁</source>
        <translation>520,000</translation>
    </message>
    <message>
        <source>１０４万桁</source>
        <translation>1,040,000</translation>
    </message>
    <message>
        <source>２０９万桁</source>
        <translation>2,090,000</translation>
    </message>
    <message>
        <source>Noxel-2M  Ver.1.10

円周率を Gauss-Legendre 法 (FFT 乗算) で計算し、
Noxel.dat に書き出します。</source>
        <translation>Noxel-2M  Ver.1.10

Computes π by the Gauss-Legendre method (FFT products)
and writes it to Noxel.dat.</translation>
    </message>
</context>
<context>
    <name>IoError</name>
    <message>
        <source>I/O エラー (%1)</source>
        <translation>I/O error (%1)</translation>
    </message>
    <message>
        <source>ファイルが見つかりません</source>
        <translation>File not found</translation>
    </message>
    <message>
        <source>不正なファイル名です</source>
        <translation>Invalid file name</translation>
    </message>
    <message>
        <source>オープンしたファイルが多すぎます</source>
        <translation>Too many open files</translation>
    </message>
    <message>
        <source>ファイルへのアクセスが拒否されました</source>
        <translation>Access to the file was denied</translation>
    </message>
    <message>
        <source>ファイルの末尾以降を読み込みました</source>
        <translation>Read past the end of the file</translation>
    </message>
    <message>
        <source>ディスクがいっぱいです</source>
        <translation>The disk is full</translation>
    </message>
    <message>
        <source>入力値が数値ではありません</source>
        <translation>The input is not a number</translation>
    </message>
</context>
<context>
    <name>ProgressTable</name>
    <message>
        <source>終了しました</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>円周率と一致しない桁があります。
計算機がエラーを起こしました。</source>
        <translation>Some digits differ from π.
The computer made an error.</translation>
    </message>
    <message>
        <source>進数変換 %1→10</source>
        <translation>base %1→10</translation>
    </message>
</context>
<context>
    <name>StabilityWindow</name>
    <message>
        <source>安定性テスト</source>
        <translation>Stability test</translation>
    </message>
    <message>
        <source> と </source>
        <translation> and </translation>
    </message>
    <message>
        <source>基準ループ</source>
        <translation>reference loop</translation>
    </message>
    <message>
        <source>ループ %1</source>
        <translation>loop %1</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>passed</translation>
    </message>
    <message>
        <source>桁の誤り (%1 桁目から)</source>
        <translation>wrong digits (from decimal %1)</translation>
    </message>
    <message>
        <source>桁の誤り (位置は不明)</source>
        <translation>wrong digits (position unknown)</translation>
    </message>
    <message>
        <source>桁の誤り</source>
        <translation>wrong digits</translation>
    </message>
    <message>
        <source>異常終了 (%1)</source>
        <translation>crash (%1)</translation>
    </message>
    <message>
        <source>ハング (CPU %1 が空いていても %2 秒進まず、強制終了)</source>
        <translation>hang (no progress for %2 s although CPU %1 was free; killed)</translation>
    </message>
    <message>
        <source>ハング (CPU 時間 %1 秒で終わらず、強制終了)</source>
        <translation>hang (no end after %1 s of processor time; killed)</translation>
    </message>
    <message>
        <source>実行エラー (%1)</source>
        <translation>run error (%1)</translation>
    </message>
    <message>
        <source>メモリー不足で強制終了 (OOM killer)</source>
        <translation>killed by the out-of-memory killer</translation>
    </message>
    <message>
        <source>外部から一時停止 (%1)</source>
        <translation>stopped from outside (%1)</translation>
    </message>
    <message>
        <source>他の処理に CPU を取られて停止 (CPU %1 の %2%)</source>
        <translation>starved (got %2% of CPU %1)</translation>
    </message>
    <message>
        <source>外部から強制終了 (%1)</source>
        <translation>killed from outside (%1)</translation>
    </message>
    <message numerus="yes">
        <source>, ほか %n CPU</source>
        <translation>
            <numerusform>, and %n more CPU</numerusform>
            <numerusform>, and %n more CPUs</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>エラーなし: %n CPU で %1</source>
        <translation>
            <numerusform>No errors: %1 on %n CPU</numerusform>
            <numerusform>No errors: %1 on %n CPUs</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n ループ</source>
        <translation>
            <numerusform>%n loop</numerusform>
            <numerusform>%n loops</numerusform>
        </translation>
    </message>
    <message>
        <source>エラーあり: </source>
        <translation>Errors: </translation>
    </message>
    <message>
        <source>
環境による停止: </source>
        <translation>
Environment stops: </translation>
    </message>
    <message>
        <source>
未テスト: %1 (%2 秒でループが 1 つも終わらず)</source>
        <translation>
Not tested: %1 (no loop finished in %2 s)</translation>
    </message>
    <message>
        <source>ループ時間 (秒)</source>
        <translation>Loop time (s)</translation>
    </message>
    <message>
        <source>経過時間 (秒)</source>
        <translation>Elapsed time (s)</translation>
    </message>
    <message>
        <source>温度 (°C)</source>
        <translation>Temperature (°C)</translation>
    </message>
    <message>
        <source>中央値</source>
        <translation>Median</translation>
    </message>
    <message>
        <source>最速〜最遅</source>
        <translation>Fastest to slowest</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>温度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>すべての CPU を同時に</source>
        <translation>All CPUs at once</translation>
    </message>
    <message>
        <source>1 CPU ずつ順に</source>
        <translation>One CPU at a time</translation>
    </message>
    <message>
        <source>1 コアに 1 CPU ずつ順に</source>
        <translation>One CPU per core, in turn</translation>
    </message>
    <message>
        <source>CPU ごとのループ数</source>
        <translation>Loops per CPU</translation>
    </message>
    <message>
        <source>分</source>
        <translation>Minutes</translation>
    </message>
    <message>
        <source>停止するまで</source>
        <translation>Until stopped</translation>
    </message>
    <message>
        <source>セル: CPU 番号: 合格ループ数 (赤: エラー、黄: 環境による停止、青枠: 実行中)。詳細はセルにマウスを合わせると表示されます。</source>
        <translation>Cells: CPU: loops passed (red: error, yellow: environment stop, blue frame: running). Point at a cell for its details.</translation>
    </message>
    <message>
        <source>桁数</source>
        <translation>Digits</translation>
    </message>
    <message>
        <source>長さ</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>設定を選んで START を押してください。</source>
        <translation>Choose the settings and press START.</translation>
    </message>
    <message>
        <source>メインウィンドウの計算が終わってから開始してください。</source>
        <translation>Start the test once the main window&apos;s run has ended.</translation>
    </message>
    <message>
        <source>
%1 はこのプロセスでは使えないため、テストしません。</source>
        <translation>
%1: not available to this process, not tested.</translation>
    </message>
    <message numerus="yes">
        <source>
以前のテストが残したフォルダーを %n 個削除しました。</source>
        <translation>
            <numerusform>
Removed %n folder left by an earlier test.</numerusform>
            <numerusform>
Removed %n folders left by earlier tests.</numerusform>
        </translation>
    </message>
    <message>
        <source>
テストの長さ (%1 秒) が 1 ループ (%2 秒) より短いため、各 CPU で 1 ループ実行します。</source>
        <translation>
The test (%1 s) is shorter than one loop (%2 s): each CPU runs one loop.</translation>
    </message>
    <message numerus="yes">
        <source>実行中: %n CPU, %1</source>
        <translation>
            <numerusform>Running on %n CPU: %1 digits</numerusform>
            <numerusform>Running on %n CPUs: %1 digits</numerusform>
        </translation>
    </message>
    <message>
        <source>  (基準ループ: CPU %1 だけで実行中)</source>
        <translation>  (reference loop: CPU %1 alone)</translation>
    </message>
    <message>
        <source>  (1 CPU だけのループ %1 s)</source>
        <translation>  (loop on one CPU alone: %1 s)</translation>
    </message>
    <message>
        <source>  (基準ループ)</source>
        <translation>  (reference loop)</translation>
    </message>
    <message>
        <source>  (ループ %1)</source>
        <translation>  (loop %1)</translation>
    </message>
    <message>
        <source>  環境による停止 %1</source>
        <translation>  Env. stops %1</translation>
    </message>
    <message>
        <source>
周波数 %1  温度 %2</source>
        <translation>
Clock %1  Temp. %2</translation>
    </message>
    <message>
        <source>
最後のループ %1 s</source>
        <translation>
Last loop %1 s</translation>
    </message>
    <message>
        <source>
外部から一時停止中</source>
        <translation>
Stopped from outside</translation>
    </message>
    <message>
        <source>
他の処理と共用</source>
        <translation>
Shared with other work</translation>
    </message>
    <message>
        <source>
未テスト</source>
        <translation>
Not tested</translation>
    </message>
    <message>
        <source>
最初のエラー: %1: %2</source>
        <translation>
First error: %1: %2</translation>
    </message>
    <message>
        <source>
環境による停止: %1: %2</source>
        <translation>
Environment stop: %1: %2</translation>
    </message>
    <message>
        <source>停止しました: </source>
        <translation>Stopped: </translation>
    </message>
    <message>
        <source>
計算機がエラーを起こしました。</source>
        <translation>
The computer made an error.</translation>
    </message>
    <message>
        <source>
環境による停止は計算機のエラーではありません (外部からの終了・一時停止、メモリー不足、他の処理)。</source>
        <translation>
Environment stops are no errors of the computer (ended or stopped from outside, out of memory, other work).</translation>
    </message>
    <message>
        <source>
1 CPU だけのループ %1 s</source>
        <translation>
Loop on one CPU alone: %1 s</translation>
    </message>
    <message>
        <source>エラー後に再テスト</source>
        <translation>Retest after an error</translation>
    </message>
    <message>
        <source>パッケージ</source>
        <translation>package</translation>
    </message>
    <message>
        <source>コア</source>
        <translation>core</translation>
    </message>
    <message>
        <source>スレッド</source>
        <translation>thread</translation>
    </message>
    <message>
        <source>再テスト %1/%2</source>
        <translation>retest %1 of %2</translation>
    </message>
    <message>
        <source>持続的 (再テスト %1 回中 %2 回失敗)</source>
        <translation>persistent (failed %2 of %1 retests)</translation>
    </message>
    <message>
        <source>断続的 (再テスト %1 回合格)</source>
        <translation>intermittent (passed %1 retests)</translation>
    </message>
    <message>
        <source>断続的 (再テスト %1 回中 %2 回失敗)</source>
        <translation>intermittent (failed %2 of %1 retests)</translation>
    </message>
    <message>
        <source>訂正されたハードウェアエラー %1</source>
        <translation>Corrected hardware errors %1</translation>
    </message>
    <message>
        <source>%1 で %2 件</source>
        <translation>%2 on %1</translation>
    </message>
    <message>
        <source>メモリーで %1 件 (マシン全体)</source>
        <translation>%1 in memory (machine-wide)</translation>
    </message>
    <message>
        <source>訂正されたハードウェアエラー: %1</source>
        <translation>corrected hardware errors: %1</translation>
    </message>
    <message>
        <source>訂正できないメモリーエラー: %1 件 (マシン全体)</source>
        <translation>uncorrected memory errors: %1 (machine-wide)</translation>
    </message>
    <message>
        <source>エラーあり: %1 (%2 CPU で %3 ループの桁はすべて正しかったものの)</source>
        <translation>Errors: %1 (although every digit of %3 loops on %2 CPUs was right)</translation>
    </message>
    <message>
        <source>%1%2
合格 %3  エラー %4</source>
        <translation>%1%2
Passed %3  Errors %4</translation>
    </message>
    <message>
        <source>%1 に開始した安定性テストが終了していません: %2 のループ %3 の途中でマシンが停止しました。
続きから実行しますか?</source>
        <translation>The stability test started %1 did not end: the machine stopped during loop %3 on %2.
Continue it?</translation>
    </message>
    <message>
        <source>%1 に開始した安定性テストが終了していません: %2 のループ %3 の途中でプログラムが停止しました。
続きから実行しますか?</source>
        <translation>The stability test started %1 did not end: the program stopped during loop %3 on %2.
Continue it?</translation>
    </message>
    <message>
        <source>%1 に開始した安定性テストが終了していません: %2 のループ %3 の再テスト %4 の途中でマシンが停止しました。
続きから実行しますか?</source>
        <translation>The stability test started %1 did not end: the machine stopped during retest %4 of loop %3 on %2.
Continue it?</translation>
    </message>
    <message>
        <source>%1 に開始した安定性テストが終了していません: %2 のループ %3 の再テスト %4 の途中でプログラムが停止しました。
続きから実行しますか?</source>
        <translation>The stability test started %1 did not end: the program stopped during retest %4 of loop %3 on %2.
Continue it?</translation>
    </message>
    <message>
        <source>%1 に開始した安定性テストが終了していません。
続きから実行しますか?</source>
        <translation>The stability test started %1 did not end.
Continue it?</translation>
    </message>
    <message>
        <source>続行</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>破棄</source>
        <translation>Discard</translation>
    </message>
    <message>
        <source>ループ %1 の途中でマシンが停止</source>
        <translation>machine stopped during loop %1</translation>
    </message>
    <message>
        <source>ループ %1 の途中でプログラムが停止</source>
        <translation>program stopped during loop %1</translation>
    </message>
    <message>
        <source>%1 (中断前)</source>
        <translation>%1 (before the interruption)</translation>
    </message>
    <message>
        <source>テストの状態を保存できません (%1)。フリーズや再起動の後、続きから実行できません。</source>
        <translation>The test&apos;s state cannot be kept (%1): after a freeze or a restart it cannot be continued.</translation>
    </message>
    <message>
        <source>異常終了</source>
        <translation>crash</translation>
    </message>
    <message>
        <source>実行エラー</source>
        <translation>run error</translation>
    </message>
    <message>
        <source>ハング</source>
        <translation>hang</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>桁数</source>
        <translation>Digits</translation>
    </message>
    <message>
        <source>ファイル(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>ヘルプ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>バージョン情報(&amp;A)</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>ツール(&amp;T)</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>安定性テスト(&amp;S)...</source>
        <translation>&amp;Stability test...</translation>
    </message>
    <message>
        <source>  処理</source>
        <translation>  Step</translation>
    </message>
    <message>
        <source>  時間</source>
        <translation>  Time</translation>
    </message>
</context>
</TS>
