# frozen_string_literal: true
#
# CandelorixExtension.so loaded by Ruby with `require`, its exported
# functions called through Fiddle the way the host application's script calls
# them, and a module CandelorixV4 playing that script: it records the calls
# the extension makes back into it.

require 'stringio'
require_relative 'extension_helper'

# Calls made before the first GiveSketchupWindowHandle do nothing but pump.
Exports.SetStatus('Counting faces')
Exports.ShowStatus
Exports.HideStatus
Exports.ShowCloudMat
Exports.SetFilename('C:/x.skp')
EARLY_CALLS_RETURNED = true

# The host script.
module CandelorixV4
  class << self
    attr_accessor :calls, :on_export, :on_start

    def exportCandelorix
      calls << [:export]
      on_export&.call
    end

    def startCandelorix(path)
      calls << [:start, path]
      on_start&.call(path)
    end

    def cleanCandelorix
      calls << [:clean]
    end

    def useMaterial(path)
      calls << [:use, path]
    end
  end
end

class ExtensionTest < Minitest::Test
  MODEL = <<~JSON
    {"path": "C:/Models/shed.skp",
     "camera": {"fov": 40, "eye": [100, -300, 80], "direction": [0, 1, 0]},
     "materials": {"Red": {"color": [255, 0, 0]}},
     "entities": {"faces": [{"points": [[0,0,0],[100,0,0],[100,100,0],[0,100,0]], "front": "Red"}]}}
  JSON

  def setup
    @dir = Dir.mktmpdir('case_', TMP)
    File.write(File.join(@dir, 'shed.json'), MODEL)
    @handle = CandelorixHost.load_model(File.join(@dir, 'shed.json'))
    CandelorixHost.quiet = true
    CandelorixHost.messages
    CandelorixV4.calls = []
    CandelorixV4.on_start = nil
    CandelorixV4.on_export = nil
  end

  def teardown
    CandelorixHost.release_model(@handle)
  end

  # The script's exportCandelorix: names the model, its camera and the output.
  def announce(out)
    handle = @handle
    lambda do
      info = CandelorixHost.model_info(handle)
      Exports.SetStatus('Counting faces')
      camera = info['camera'].pack('f7')
      Exports.ExportCandelorixModel(handle.to_s, info['faces'].to_s, out, info['path'], Fiddle::Pointer[camera])
    end
  end

  def export(out, mode: '0')
    CandelorixHost.save_answer = out
    CandelorixV4.on_export = announce(out)
    Exports.GiveSketchupWindowHandle(@handle.to_s, mode, @dir)
  end

  def wait_for(path)
    50.times do
      return File.read(path) if File.exist?(path) && File.size(path).positive?

      sleep 0.1
    end
    flunk "#{path} never appeared"
  end

  def test_calls_before_the_windows_existed_returned
    assert EARLY_CALLS_RETURNED
  end

  def test_one_export_in_the_host_scripts_order
    out = File.join(@dir, 'my shed.cmz')
    record = File.join(@dir, 'started.txt')
    renderer = File.join(@dir, 'renderer')
    File.write(renderer, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" \"$PWD\" > '#{record}'\n")
    File.chmod(0o755, renderer)
    CandelorixV4.on_start = ->(_path) { Exports.RunCandelorix(renderer) }

    # The texts the extension evaluates; the start comes as a call with the
    # path as a string object, never as source text.
    texts = []
    trace = TracePoint.new(:script_compiled) { |tp| texts << tp.eval_script if tp.eval_script&.start_with?('Candelorix') }
    trace.enable { export(out, mode: " 0 \n") }

    assert_equal ['CandelorixV4.exportCandelorix()', 'CandelorixV4.cleanCandelorix()'], texts
    assert_equal [[:export], [:start, out], [:clean]], CandelorixV4.calls
    text = File.binread(out)
    assert text.start_with?("[Candelorix v4.00+]\r\n")
    assert text.end_with?("!EOF\r\n")
    assert_includes text, "# File Origin = C:\\Models\\shed.skp\r\n"
    assert_includes text, "# Camera eye = x:100 y:-300 z:80\r\n"
    assert_equal 2, text.lines.count { |l| l.start_with?('f ') }
    assert File.directory?(File.join(@dir, 'my shed_textures'))
    assert_empty CandelorixHost.messages
    # The renderer gets the model file as its only argument, in the model's folder.
    assert_equal ['1', out, File.realpath(@dir)], wait_for(record).split("\n")
  end

  def test_model_path_reaches_the_script_as_it_is
    # Quotes and #{...} in a file name stay a file name: nothing is evaluated.
    marker = File.join(@dir, 'evaluated')
    out = File.join(@dir, %(a"b#{'#'}{File.write("evaluated", "x")}.cmz))
    Dir.chdir(@dir) { export(out) }
    assert_equal [[:export], [:start, out], [:clean]], CandelorixV4.calls
    assert File.exist?(out)
    refute File.exist?(marker)
  end

  def test_cancelled_save_dialog
    CandelorixHost.save_answer = false
    CandelorixV4.on_export = announce(File.join(@dir, 'x.cmz'))
    Exports.GiveSketchupWindowHandle(@handle.to_s, '0', @dir)
    assert_equal [[:export], [:clean]], CandelorixV4.calls
    refute File.exist?(File.join(@dir, 'x.cmz'))
  end

  def test_a_second_export_while_one_runs_is_ignored
    out = File.join(@dir, 'once.cmz')
    inner = announce(out)
    handle = @handle
    CandelorixHost.save_answer = out
    CandelorixV4.on_export = lambda do
      Exports.GiveSketchupWindowHandle(handle.to_s, '0', '')
      inner.call
    end
    Exports.GiveSketchupWindowHandle(@handle.to_s, '0', @dir)
    assert_equal [[:export], [:start, out], [:clean]], CandelorixV4.calls
  end

  def test_script_errors_go_back_to_the_host
    CandelorixV4.on_export = -> { raise ArgumentError, 'no model open' }
    # Called as Fiddle does by default, without the interpreter lock: printed.
    err = StringIO.new
    old = $stderr
    $stderr = err
    begin
      Exports.GiveSketchupWindowHandle(@handle.to_s, '0', @dir)
    ensure
      $stderr = old
    end
    assert_includes err.string, 'no model open'

    # Called with the lock held: raised in the caller once the export is over.
    give = Fiddle::Function.new(Exports.handler.sym('GiveSketchupWindowHandle'),
                                [Fiddle::TYPE_VOIDP] * 3, Fiddle::TYPE_VOID, need_gvl: true)
    error = assert_raises(ArgumentError) { give.call(@handle.to_s, '0', @dir) }
    assert_equal 'no model open', error.message
    # The extension is still fine afterwards.
    CandelorixV4.calls = []
    export(File.join(@dir, 'after.cmz'))
    assert_equal [:export], CandelorixV4.calls.first
    assert File.exist?(File.join(@dir, 'after.cmz'))
  end

  def test_other_modes_ask_for_the_material_browser
    Exports.GiveSketchupWindowHandle(@handle.to_s, '1', @dir)
    Exports.ShowCloudMat
    assert_empty CandelorixHost.messages
    assert_empty CandelorixV4.calls
  end

  def test_models_that_cannot_be_read
    broken = File.join(@dir, 'broken.json')
    File.write(broken, '{"entities": {"faces": [{"points": [[0,0,0]]}]}}')
    error = assert_raises(RuntimeError) { CandelorixHost.load_model(broken) }
    assert_match(/broken\.json: entities\.faces\[0\]\.points: a face has at least three points/, error.message)
    assert_raises(ArgumentError) { CandelorixHost.model_info(987_654) }
  end
end
