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
    <name>StabilityResume</name>
    <message>
        <source>%1 に開始した安定性テストが終了していません: CPU %2 のループ %3 の途中でマシンが停止しました。
続きから実行しますか?</source>
        <translation>The stability test started %1 did not end: the machine stopped during loop %3 on CPU %2.
Continue it?</translation>
    </message>
    <message>
        <source>%1 に開始した安定性テストが終了していません: CPU %2 のループ %3 の途中でプログラムが停止しました。
続きから実行しますか?</source>
        <translation>The stability test started %1 did not end: the program stopped during loop %3 on CPU %2.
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
