# frozen_string_literal: true
#
# extension/tools/export_model.rb: one unattended export of a JSON host model
# through the real extension, with its exit status and messages.

require 'fileutils'
require 'minitest/autorun'
require 'open3'
require 'tmpdir'

class ExportModelToolTest < Minitest::Test
  SOURCE = ENV.fetch('CX_SOURCE_DIR')
  TOOL = File.join(SOURCE, 'extension', 'tools', 'export_model.rb')

  def setup
    @dir = Dir.mktmpdir('cx_export_tool_')
    @env = { 'CANDELORIX_CONFIG_DIR' => @dir }
  end

  def teardown
    FileUtils.rm_rf(@dir)
  end

  def run_tool(*args)
    Open3.capture3(@env, RbConfig.ruby, TOOL, *args)
  end

  def test_bundled_sample_exports
    out = File.join(@dir, 'out', 'house.cmz')
    stdout, stderr, status = run_tool(File.join(SOURCE, 'samples', 'house.json'), out)
    assert status.success?, stderr
    assert_equal out, stdout.strip
    text = File.binread(out)
    assert text.end_with?("!EOF\r\n")
    assert_includes text, "  map_Kd house_textures\\Oak_Floor.png\r\n"
    assert File.exist?(File.join(@dir, 'out', 'house_textures', 'Oak_Floor.png'))
  end

  def test_start_runs_the_renderer_on_the_file
    record = File.join(@dir, 'started.txt')
    renderer = File.join(@dir, 'renderer')
    File.write(renderer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '#{record}'\n")
    File.chmod(0o755, renderer)
    out = File.join(@dir, 'house.cmz')
    _, stderr, status = run_tool(File.join(SOURCE, 'samples', 'house.json'), out, '--start', renderer)
    assert status.success?, stderr
    50.times { break if File.exist?(record) && File.size(record).positive?; sleep 0.1 }
    assert_equal "#{out}\n", File.read(record)
  end

  def test_start_takes_a_path_relative_to_the_current_folder
    record = File.join(@dir, 'started.txt')
    FileUtils.mkdir_p(File.join(@dir, 'bin'))
    File.write(File.join(@dir, 'bin', 'renderer'), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '#{record}'\n")
    File.chmod(0o755, File.join(@dir, 'bin', 'renderer'))
    out = File.join(@dir, 'models', 'house.cmz')
    _, stderr, status = Open3.capture3(@env, RbConfig.ruby, TOOL, File.join(SOURCE, 'samples', 'house.json'),
                                       out, '--start', 'bin/renderer', chdir: @dir)
    assert status.success?, stderr
    50.times { break if File.exist?(record) && File.size(record).positive?; sleep 0.1 }
    assert_equal "#{out}\n", File.exist?(record) ? File.read(record) : 'nothing started'
  end

  def test_start_of_a_missing_program_fails_with_the_reason
    [['bin/none', File.join(@dir, 'bin', 'none')], ['no-such-renderer', 'PATH']].each do |name, where|
      out = File.join(@dir, 'x.cmz')
      _, stderr, status = Open3.capture3(@env, RbConfig.ruby, TOOL, File.join(SOURCE, 'samples', 'house.json'),
                                         out, '--start', name, chdir: @dir)
      refute status.success?, name
      reason = /--start #{Regexp.escape(name)}: no executable program at .*#{Regexp.escape(where)}/
      assert_match(reason, stderr)
      refute File.exist?(out), 'nothing is exported for a renderer that cannot start'
    end
  end

  # A re-export that fails once cut the earlier model file short and said
  # only "An unknown error occurred!".
  def test_failed_re_export_keeps_the_earlier_files
    out = File.join(@dir, 'room.cmz')
    sample = File.join(SOURCE, 'samples', 'house.json')
    _, stderr, status = run_tool(sample, out)
    assert status.success?, stderr
    earlier = File.binread(out)
    texture = File.binread(File.join(@dir, 'room_textures', 'Oak_Floor.png'))

    require 'json'
    model = JSON.parse(File.read(sample))
    model['definitions']['Stool']['attributes'] =
      { 'Candelorix' => { 'InstanceObject' => '1', 'rotmtx' => '1 0 0 0 1 0 0 0 q' } }
    # texture files are found beside the model
    FileUtils.cp_r(Dir.glob(File.join(SOURCE, 'samples', '*')).reject { |f| f.end_with?('.json') },
                   File.join(@dir, 'src').tap { |d| FileUtils.mkdir_p(d) })
    broken = File.join(@dir, 'src', 'post.json')
    File.write(broken, JSON.generate(model))
    _, stderr, status = run_tool(broken, out)
    refute status.success?
    assert_includes stderr, "The model was not exported: the rotation of component 'Stool' is not a number: " \
                            "\"1 0 0 0 1 0 0 0 q\".\n\"room.cmz\" was left as it was."
    assert_equal earlier, File.binread(out)
    assert_equal texture, File.binread(File.join(@dir, 'room_textures', 'Oak_Floor.png'))
    assert_equal %w[room.cmz room_textures src], Dir.children(@dir).sort
  end

  def test_failures_exit_non_zero_with_the_reason
    broken = File.join(@dir, 'broken.json')
    File.write(broken, '{"materials": {"A": {"texture": "missing.png"}}}')
    _, stderr, status = run_tool(broken, File.join(@dir, 'x.cmz'))
    refute status.success?
    assert_match(/broken\.json: materials\.A\.texture: no texture file/, stderr)

    File.write(File.join(@dir, 'blocked_textures'), 'a file where the folder goes')
    _, stderr, status = run_tool(File.join(SOURCE, 'samples', 'house.json'), File.join(@dir, 'blocked.cmz'))
    refute status.success?
    assert_match(/Unable to write to output file\.\nThe textures folder ".*blocked_textures" cannot be made: a file of that name is in the way\./,
                 stderr)
    refute File.exist?(File.join(@dir, 'blocked.cmz')), 'no empty model file is left'

    _, _, status = run_tool('only-one-argument')
    assert_equal 2, status.exitstatus
  end

  # The tool never writes over a file the export reads: the model file
  # named by a link to the host model's texture, or to its description,
  # ends with a non-zero status naming both, and the file stays byte for
  # byte. Once such a link ended with status 0 and the texture holding the
  # model's text.
  def test_an_output_that_is_a_file_the_export_reads_is_refused
    FileUtils.cp(File.join(SOURCE, 'samples', 'house.json'), @dir)
    FileUtils.cp_r(File.join(SOURCE, 'samples', 'sample_textures'), @dir)
    texture = File.join(@dir, 'sample_textures', 'Oak_Floor.png')
    description = File.join(@dir, 'house.json')
    before = [File.binread(texture), File.binread(description)]
    File.symlink('sample_textures/Oak_Floor.png', File.join(@dir, 'tx.cmz'))
    File.symlink('house.json', File.join(@dir, 'j2.cmz'))
    { 'tx.cmz' => "it is the texture \"#{texture}\" itself",
      'j2.cmz' => "it is the host model's description \"#{description}\" itself" }.each do |name, told|
      _, stderr, status = run_tool(description, File.join(@dir, name))
      refute status.success?, name
      assert_includes stderr, told
      assert File.symlink?(File.join(@dir, name)), name
      assert_equal before, [File.binread(texture), File.binread(description)]
    end
  end

  # A display number no X server serves (no socket of it in the file system
  # or the abstract name space, no lock file), far above the virtual displays
  # of other test runs.
  def unused_display
    sockets = File.read('/proc/net/unix')
    (700...800).each do |n|
      socket = "/tmp/.X11-unix/X#{n}"
      next if File.exist?(socket) || File.exist?("/tmp/.X#{n}-lock") || sockets.include?("#{socket}\n")

      return ":#{n}"
    end
    nil
  end

  def test_a_display_that_cannot_be_opened_is_named_and_ends_without_an_abort
    display = unused_display
    refute_nil display, 'no free display number'
    env = @env.merge('DISPLAY' => display, 'QT_QPA_PLATFORM' => nil, 'WAYLAND_DISPLAY' => nil)
    out = File.join(@dir, 'house.cmz')
    _, stderr, status = Open3.capture3(env, RbConfig.ruby, TOOL, File.join(SOURCE, 'samples', 'house.json'), out)
    assert_equal 1, status.exitstatus, "#{status.inspect}: #{stderr}"
    assert_includes stderr, %(cannot open the display "#{display}")
    assert_includes stderr, 'QT_QPA_PLATFORM=offscreen'
    refute_includes stderr, 'Reinstalling'
    refute File.exist?(out)
  end
end
