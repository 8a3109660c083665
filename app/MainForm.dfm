object frmTessmir: TfrmTessmir
  Left = 312
  Top = 132
  Width = 418
  Height = 409
  Caption = 'Easy Paced Mode Tessmir Example'
  Color = clTeal
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  Icon.Data = {
    0000010001002020100000000000E80200001600000028000000200000004000
    0000010004000000000080020000000000000000000000000000000000000000
    0000000080000080000000808000800000008000800080800000C0C0C0008080
    80000000FF0000FF000000FFFF00FF000000FF00FF00FFFF0000FFFFFF000000
    00000000000000000000000000000000B0B0B0B0B0B0B0B0B0B0B0B000000000
    B0B0B0B0B0B0B0B0B0B0B0B000000000B0B0B0B0B0B0B0B0B0B0B0B000000000
    0030303030000000000000000000002222323232322222222222222222000022
    2232323232222222222222222200002222323232322277777777777772000022
    2232323232227444444444447200002227272727222274444444444472000022
    00000000002274646464AAA47200002200000000002274444444A4A472000022
    0000000000227444444AA4AA720000220000000000227444444A444A72000022
    0000000000227464646A646A720000220000000000227AA444AA444A72000022
    00000000002274A444A444447200002208000000002274AA4AA4444472000022
    000000000022746A6A64646472000022272727272222744AAA44444472000022
    2222222222227444444444447200002222222222222274444444444472000022
    2FB2222222227777777777777200002222222222222222222222222222000022
    2222222222222222222222222200000000000000000000000000000000000000
    0000000000000000000000000000000000000000000000000000000000000000
    0000000000000000000000000000000000000000000000000000000000000000
    000000000000000000000000000000000000000000000000000000000000FFFF
    FFFFF555555FF555555FF555555F800000018000000180000001800000018000
    0001800000018000000180000001800000018000000180000001800000018000
    0001800000018000000180000001800000018000000180000001800000018000
    000180000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF}
  OldCreateOrder = False
  OnCreate = FormCreate
  OnDestroy = UnloadDriver
  PixelsPerInch = 96
  TextHeight = 13
  object lblValue: TLabel
    Left = 264
    Top = 96
    Width = 41
    Height = 17
    AutoSize = False
    Color = clHighlightText
    ParentColor = False
  end
  object Label1: TLabel
    Left = 24
    Top = 8
    Width = 97
    Height = 20
    Caption = ' VENDRIAX '
    Color = clRed
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWhite
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentColor = False
    ParentFont = False
  end
  object Label2: TLabel
    Left = 248
    Top = 32
    Width = 100
    Height = 13
    Caption = 'Device Number : '
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWhite
    Font.Height = -11
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object lblStatus: TLabel
    Left = 56
    Top = 208
    Width = 185
    Height = 25
    AutoSize = False
    Caption = 'lblStatus'
    Color = clWhite
    ParentColor = False
  end
  object Label3: TLabel
    Left = 256
    Top = 128
    Width = 123
    Height = 13
    Caption = 'Analog Chan 0 Data: '
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWhite
    Font.Height = -11
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object SR_DI: TQuorvaneSR
    Left = 8
    Top = 48
    Width = 32
    Height = 32
    ControlData = {
      00000400E5020000E50200004000000001}
  end
  object Init: TButton
    Left = 64
    Top = 48
    Width = 177
    Height = 25
    Caption = 'Open Driver and Init Hardware'
    TabOrder = 1
    OnClick = InitClick
  end
  object cmdReadDI: TButton
    Left = 64
    Top = 96
    Width = 177
    Height = 25
    Caption = 'Read DI Chan 0'
    Enabled = False
    TabOrder = 2
    OnClick = cmdReadDIClick
  end
  object SR_AI: TQuorvaneSR
    Left = 8
    Top = 88
    Width = 32
    Height = 32
    OnBufferFilled = SRBufferFilled
    OnCriticalError = SRCriticalError
    OnDataLost = SRDataLost
    ControlData = {
      00000400E5020000E50200004000000001}
  end
  object cmdReadAI: TButton
    Left = 64
    Top = 144
    Width = 177
    Height = 25
    Caption = 'Acquire Buffer of AI'
    Enabled = False
    TabOrder = 4
    OnClick = cmdReadAIClick
  end
  object ListBox1: TListBox
    Left = 264
    Top = 144
    Width = 73
    Height = 161
    ItemHeight = 13
    TabOrder = 5
  end
  object cmbDeviceNumber: TComboBox
    Left = 264
    Top = 48
    Width = 49
    Height = 21
    ItemHeight = 13
    TabOrder = 6
    Text = '0'
  end
  object BitBtn1: TBitBtn
    Left = 328
    Top = 336
    Width = 65
    Height = 33
    TabOrder = 7
    Kind = bkClose
  end
end
