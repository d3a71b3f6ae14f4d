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
    <name>StabilityWindow</name>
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
